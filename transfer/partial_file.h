// Partial files of transfers: where a file arrives before it is complete. They are the support library's work
// files (support/workfiles.h): a name no adapter file is ever stored under and no download or export takes for
// data, locked by the transfer while it writes, so that only the leftovers of a transfer that has ended are removed.
// qstd::IsWorkName tells their names.
#pragma once
#include <string>

#include "support/workfiles.h"

namespace dolv {

// A fresh partial-file name for a file of that name (no folder), in the work-file form with this process's id;
// for a file on a server, where nothing is created here.
std::string PartialFileName(const std::string& name);
// Makes a new, empty partial file beside target, readable like a downloaded file, held by *hold (which tells every
// clean-up that the transfer is at work on it) until it is renamed or removed. Returns its open descriptor and its
// path, or -1 with errno set.
int CreatePartialFile(const std::string& target, std::string* partPath, qstd::WorkHold* hold);
// Removes the partial files (and other work files) left in the folder, not below it, by transfers and writers
// that have ended; those of a program that still runs and every other file stay.
void RemovePartialFiles(const std::string& folder);

}  // namespace dolv
