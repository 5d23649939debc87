// Running an external program from an argument vector and waiting for it (no shell).
#pragma once
#include <string>
#include <vector>

namespace dolv {

// The result of a wait that ended without the program's exit code (time-out, or the program was killed).
inline constexpr int kProcessStillActive = 259;
// Time-out value for "wait without limit".
inline constexpr int kWaitForever = -1;

// Runs program with args (args[0] is the first argument after the program, not its name). With searchPath the
// program is looked up on PATH and the current folder is kept; otherwise program is a path and the child starts
// in workDir (the current folder when empty). The child inherits no descriptor beyond standard input, output and
// error. Without wait: non-zero when started (the child is reaped in the background). With wait: -1 when it
// could not start; kProcessStillActive when it ran past timeoutMs (it is then killed and reaped, never left as a
// zombie) or ended by a signal; else its exit code. Exit code 0 is success.
int RunProcess(const std::string& program, const std::vector<std::string>& args, const std::string& workDir,
               bool wait, int timeoutMs, bool searchPath);

inline bool ProcessSucceeded(int result) { return result == 0; }

}  // namespace dolv
