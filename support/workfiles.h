// Names of the temporary files and work folders that the file writers keep beside their targets (INI and
// registry write-back, copies, ring moves, zip export, archive import staging). One form for all of them, so
// that a crashed writer's leftovers are never taken for data and the next run of the same writer removes them:
//   "." + base + ".dolvtmp-" + writer's process id + "-" + six letters or digits
// base is the target's file name (cut to 200 bytes), or a word naming the work ("import"). Of the six, three are chance
// and three sign them with the id by a key each run of the program draws anew: a process id comes again after a
// restart, and a run knows its own names from an earlier run's.
#pragma once
#include <string>
#include <vector>

namespace qstd {

// A new, empty work file in folder (the current folder when empty), opened for writing with close-on-exec and
// mode 0600; the descriptor, or -1 with errno. *path receives its path.
int WorkFileCreate(const std::string& folder, const std::string& base, std::string* path);
// A new, empty work folder (mode 0700); false with errno.
bool WorkFolderCreate(const std::string& folder, const std::string& base, std::string* path);
// A new work file beside target (in its folder, named after it), as WorkFileCreate makes one, once the work files
// that ended writers left of that target are removed: how every write that replaces one file begins.
int WorkFileBeside(const std::string& target, std::string* path);
// A fresh work name for base with this process's id, for a file made elsewhere (on a server).
std::string WorkName(const std::string& base);

// Removes a work file or folder of this process, with everything in it; links are removed, never followed.
bool RemoveWorkTree(const std::string& path);

// True for a name of the form above. base and pid receive its parts when given.
bool IsWorkName(const std::string& name);
bool ParseWorkName(const std::string& name, std::string* base, long* pid);

// Whether the work file or folder name in folder is a leftover of a writer that is gone: its process has ended (one
// this process may not signal runs), or the process of its id now is another one. This process knows its own names
// by its run's signature; of an id that another running process has, an entry made before that process started is
// not its own. Where that cannot be told (no /proc, or one of another pid namespace), the entry is taken for the
// running process's.
bool WorkIsStale(const std::string& folder, const std::string& name);

// The same for a leftover at path that names its maker by the id pid alone (a placeholder of an earlier release): this
// process never makes one, so one that names this process's id is an earlier run's.
bool MakerOfLeftoverEnded(const std::string& path, long pid);

// The names of the work files and folders of base in folder whose writer is gone (WorkIsStale).
std::vector<std::string> StaleWork(const std::string& folder, const std::string& base);

// Removes the work files and folders of base in folder whose writer is gone (StaleWork). With an empty base it
// removes the work files of any base, but no work folder: a folder may hold a writer's record that only its own
// kind of writer can act on. Folders go with their contents; links are removed as links and never followed.
// Answers how many were removed.
int RemoveStaleWork(const std::string& folder, const std::string& base);

}  // namespace qstd
