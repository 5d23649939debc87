// Partial files of transfers: where a file arrives before it is complete. They are the support library's work
// files (support/workfiles.h): a name no adapter file is ever stored under and no download or export takes for
// data, carrying the writer's process id, so that only the leftovers of a transfer that has ended are removed.
#pragma once
#include <string>

namespace dolv {

// A fresh partial-file name for a file of that name (no folder), in the work-file form with this process's id;
// for a file on a server, where nothing is created here.
std::string PartialFileName(const std::string& name);
// Makes a new, empty partial file beside target, readable like a downloaded file. Returns its open descriptor
// (write only) and its path, or -1 with errno set.
int CreatePartialFile(const std::string& target, std::string* partPath);
// True for a name of that form.
bool IsPartialFileName(const std::string& name);
// Removes the partial files (and other work files) left in the folder, not below it, by transfers and writers
// that have ended; those of a program that still runs and every other file stay.
void RemovePartialFiles(const std::string& folder);

}  // namespace dolv
