// Counter file: a RIFF form "DOLV" holding one 8-byte chunk "bcnt" (the recorder's event count).
#pragma once
#include <cstdint>

#include "lib/dolvapi/src/dolvRiff.h"

struct DOLVCounterFile {
  uint32_t flags;  // always 2: read and write
  QP_RIFF* riff;
  FILE* fp;
  QP_RIFF_CKINFO ckForm;
  QP_RIFF_CKINFO ckCount;  // its cbOffset is where the counter word is rewritten
  uint64_t counter;
  uint32_t reserved;
  bool written;  // the count was stored through this handle
};

// Opens or creates the file; null when it cannot be opened or holds no form "DOLV" with "bcnt". A file that is there
// is never made anew: one that cannot be opened for reading and writing, or is no regular file, gives null and stays
// as it is (a pipe is never opened). A new file is made whole under a work name beside it and takes the name only
// once it is on the disk and the name is still free. Each refusal says why in the trace ("ERR: DOLVCounterOpen: ...").
DOLVCounterFile* DOLVCounterOpen(const char* path);
// Closes and frees the handle. After a read it writes nothing; after a store it writes the form's size only where the
// count lies beyond the form's end, and then to the end of "bcnt": it never cuts the form.
void DOLVCounterClose(DOLVCounterFile* c);
// The word read at open.
int DOLVCounterGet(const DOLVCounterFile* c, uint64_t* out);
// Rewrites the 8 bytes in the file and puts them on the disk; 0 when they could not be written or synced. The copy
// read at open stays as it was.
int DOLVCounterPut(DOLVCounterFile* c, uint64_t value);
// Whether the file at path reads as a counter file, opened for reading only and never made: 1 it does, 0 it holds no
// form "DOLV" with "bcnt", -1 it cannot be opened or read or is no regular file (errno set). Traces nothing.
int counterFileReads(const char* path);
int counterReadChunk(QP_RIFF* r, DOLVCounterFile* c);
int counterWriteChunk(QP_RIFF* r, DOLVCounterFile* c);
void counterInitHandle(DOLVCounterFile* c);
