// Raw deflate (RFC 1951) compressor behind the zip writer: 32 KiB window, hash chains, lazy matching.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// One compressor state, made once per zip writer and reused for each deflated entry; every Compress
// call starts afresh. Not thread-safe; a state belongs to one thread at a time.
class ZipDeflater {
 public:
  // Fills at most `size` bytes; 0 means end of input (a failed read ends the input too).
  using ReadFn = std::function<size_t(uint8_t* buffer, size_t size)>;
  // Takes `size` compressed bytes; false stops the compressor with a failure.
  using WriteFn = std::function<bool(const uint8_t* data, size_t size)>;

  ZipDeflater();
  ~ZipDeflater();
  ZipDeflater(const ZipDeflater&) = delete;
  ZipDeflater& operator=(const ZipDeflater&) = delete;

  // Compresses all input into one raw deflate stream, handed to `write` through `outBuffer`
  // (at least 64 bytes; the writer lends its 16 KiB buffer). Levels 1 to 8; anything else is refused
  // with "bad pack level". Returns false when a message was recorded or a write failed.
  bool Compress(int level, const ReadFn& read, const WriteFn& write, uint8_t* outBuffer, size_t outSize);

  // Compressed bytes produced by the last Compress call.
  uint64_t CompressedBytes() const;
  // Text of the last internal failure, or nullptr.
  const char* Message() const;
  // True when the last Compress call stopped because `write` failed.
  bool WriteFailed() const;

  // General-purpose flag bits of a zip entry compressed at `level`: 0x0002 for 8 and above,
  // 0x0004 for 2 and below, else 0.
  static uint16_t FlagBits(int level);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Compresses a memory block to a raw deflate stream (tests and benchmarks). Empty on failure,
// which can only be a bad level.
std::vector<uint8_t> ZipDeflateBuffer(const void* data, size_t size, int level = 8);

namespace zip_detail {
// Length-limited Huffman code lengths for freq[0..n) (n <= 286), each at most maxBits, forming a
// complete code of at least two codes. Returns the highest symbol with a code. Exposed for tests.
int BuildCodeLengths(const uint32_t* freq, int n, int maxBits, uint8_t* lens);
}  // namespace zip_detail
