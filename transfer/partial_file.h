// Partial files of downloads: where a file arrives before it is complete, named so that no file an adapter lists
// and no file of the user can ever be taken for one, and removed again only when it is one.
#pragma once
#include <string>

namespace dolv {

// A fresh partial-file name for a file of that name (no folder): "." + its start + ".DolvPart-" + six random
// letters or digits.
std::string PartialFileName(const std::string& name);
// Makes a new, empty partial file beside target: "." + the start of the target's name + ".DolvPart-" + six
// random letters or digits. Returns its open descriptor (write only) and its path, or -1 with errno set.
int CreatePartialFile(const std::string& target, std::string* partPath);
// True for a name CreatePartialFile makes. Downloaded files always carry lower-case names, so none matches.
bool IsPartialFileName(const std::string& name);
// Removes the partial files a cut-off download left in the folder (not below it); nothing else is touched.
void RemovePartialFiles(const std::string& folder);

}  // namespace dolv
