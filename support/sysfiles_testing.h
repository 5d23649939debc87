// Test-only seam of the file functions; production code never includes this.
#pragma once

namespace qstd {

// With true, the no-replace renames act as on a file system that has none (renameat2 fails with EINVAL), so that
// their fallback runs; false restores the real call.
void SysTestingNoRenameNoReplace(bool on);

}  // namespace qstd
