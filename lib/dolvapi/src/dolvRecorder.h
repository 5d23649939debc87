// The recorder file "dolvrec.dat": the discharge count in a counter file, moved between working and archive folder.
#pragma once
#include <cstdint>

struct DOLVContext;

inline constexpr const char* DOLV_REC_FILE = "dolvrec.dat";

// Operations on the controller's working copy of the recorder record; all answer 0 for a null context.
// Sets the working path from the recorder record, then closes and reopens as DOLVRecInit.
int recInitFile(DOLVContext* ctx);
// Moves the working file into the archive folder. The working file is deleted only after a complete copy
// replaced the archive copy; on failure it stays and the result is 0. Equal folders move nothing. Only a working file
// that is not there is nothing to close: one that cannot be read, a folder or a pipe fails (0) and stays as it is, and
// so does one that is no counter file (damaged), which never replaces the archive copy.
int recCloseFile(DOLVContext* ctx);
int recTerm(DOLVContext* ctx);
// Closes, brings the archive copy back (never over a working file still there, nor over one that appears while the
// copy is made), opens or creates the counter file and loads the discharge count into the context. A working file or
// archive copy that is there but cannot be read (or is no regular file) fails (0) and stays as it is.
int DOLVRecInit(DOLVContext* ctx);
// Stores count x 2^32 as the counter word; 1 when the 8 bytes were written and are on the disk.
int recStoreCount(DOLVContext* ctx, uint32_t count);
// Context teardown: recCloseFile when a recorder file was set up.
void dolvRecTeardown(DOLVContext* ctx);
