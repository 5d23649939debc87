// Raw deflate compressor: sliding window with hash chains, lazy matching, stored/static/dynamic blocks.
#include "support/deflate.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

constexpr int kWSize = 32768;
constexpr int kWMask = kWSize - 1;
// The largest window offset is 65535, so any position fits the 16-bit entries of head and prev.
constexpr int kWindowSize = 2 * kWSize;
constexpr int kMinMatch = 3;
constexpr int kMaxMatch = 258;
// The matchers refill whenever fewer bytes than this lie ahead. Before the input ends, a match of
// full length and the three bytes hashed after it are therefore always in the window.
constexpr int kMinLookahead = kMaxMatch + kMinMatch + 1;  // 262
// Kept below 32768 so that a chain entry still within reach has not been overwritten in prev,
// which is indexed by position modulo 32768. It also fits the slide: at strstart 65274 the
// position drops to 32506, and a distance of 32506 then reaches exactly offset 0.
constexpr int kMaxDist = kWSize - kMinLookahead;          // 32506
constexpr int kHashSize = 1 << 15;
constexpr unsigned kHashMask = kHashSize - 1;
// Three shifts of 5 make up the 15 hash bits, so a byte leaves the rolling hash after three
// updates and the hash depends on just the last three bytes.
constexpr int kHashShift = 5;
// Beyond this distance the lazy matcher drops matches of the minimum length 3, because their
// distance code and extra bits tend to cost more than three literals.
constexpr int kTooFar = 4096;
constexpr int kSymBufSize = 32768;
// Matches read up to 8 bytes past the 258 they may use; the pad keeps those reads inside the window.
constexpr int kWindowPad = 512;

constexpr int kLiterals = 256;
constexpr int kEndBlock = 256;
constexpr int kLCodes = kLiterals + 1 + 29;  // 286
constexpr int kDCodes = 30;
constexpr int kBLCodes = 19;
constexpr int kMaxBits = 15;
constexpr int kMaxBLBits = 7;

constexpr uint8_t kExtraLBits[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                     2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint8_t kExtraDBits[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                     6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t kBLOrder[kBLCodes] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

const char* const kBadLevel = "bad pack level";

// Example: code 110 with len 3 becomes 011. Leading zeros of the code matter, which is why the
// length is passed along with the value.
unsigned ReverseBits(unsigned code, int len) {
  unsigned res = 0;
  for (int i = 0; i < len; ++i) {
    res = (res << 1) | (code & 1);
    code >>= 1;
  }
  return res;
}

// Canonical codes (RFC 1951 3.2.2), bit-reversed because deflate sends bits least significant first.
void MakeCodes(const uint8_t* lens, int n, uint16_t* codes) {
  // Example: lengths 2, 1, 3, 3 give first codes 0 for one bit, 10 for two bits and 110 for three.
  // The symbols get 10, 0, 110 and 111, stored reversed as 01, 0, 011 and 111.
  uint16_t count[kMaxBits + 1] = {};
  for (int i = 0; i < n; ++i) count[lens[i]]++;
  // Symbols of length 0 have no code; counting them would shift the first code of every length.
  count[0] = 0;
  uint16_t next[kMaxBits + 2] = {};
  unsigned code = 0;
  for (int bits = 1; bits <= kMaxBits; ++bits) {
    code = (code + count[bits - 1]) << 1;
    next[bits] = static_cast<uint16_t>(code);
  }
  for (int i = 0; i < n; ++i) {
    // Entries of unused symbols are left unwritten, so a caller may read codes[i] only where
    // lens[i] is not 0.
    if (lens[i]) codes[i] = static_cast<uint16_t>(ReverseBits(next[lens[i]]++, lens[i]));
  }
}

// Lookup tables that turn lengths and distances into deflate codes, together with the fixed trees.
// They are built once by the constructor and only read afterwards.
struct Tables {
  uint8_t lengthCode[256];  // match length - 3 -> length code 0..28
  uint8_t baseLength[29];   // first (length - 3) of each code
  uint8_t distCode[512];    // distance - 1 -> code; entries 256.. are indexed by (distance - 1) >> 7
  uint16_t baseDist[30];    // first (distance - 1) of each code
  uint8_t staticLLen[288];
  uint16_t staticLCode[288];
  uint8_t staticDLen[kDCodes];
  uint16_t staticDCode[kDCodes];

  Tables() {
    int length = 0;
    for (int code = 0; code < 28; ++code) {
      baseLength[code] = static_cast<uint8_t>(length);
      for (int n = 0; n < (1 << kExtraLBits[code]); ++n) lengthCode[length++] = static_cast<uint8_t>(code);
    }
    // Length 258 has a code of its own (285) although code 284 could also express it.
    lengthCode[255] = 28;
    baseLength[28] = 255;
    int dist = 0;
    for (int code = 0; code < 16; ++code) {
      baseDist[code] = static_cast<uint16_t>(dist);
      for (int n = 0; n < (1 << kExtraDBits[code]); ++n) distCode[dist++] = static_cast<uint8_t>(code);
    }
    // From code 16 on, each code covers a multiple of 128 distances, so one entry per 128 is
    // enough. The running distance 256 becomes index 2, which makes entry 258 the first one used
    // in the upper half.
    dist >>= 7;
    for (int code = 16; code < kDCodes; ++code) {
      baseDist[code] = static_cast<uint16_t>(dist << 7);
      for (int n = 0; n < (1 << (kExtraDBits[code] - 7)); ++n) distCode[256 + dist++] = static_cast<uint8_t>(code);
    }
    // All 288 symbols take part although only 286 can be sent, because the two spare ones belong
    // to the 8-bit group and the canonical numbering of the 9-bit codes depends on its size.
    for (int i = 0; i < 288; ++i) staticLLen[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    MakeCodes(staticLLen, 288, staticLCode);
    for (int i = 0; i < kDCodes; ++i) staticDLen[i] = 5;
    MakeCodes(staticDLen, kDCodes, staticDCode);
  }

  // Example: distance 300 passes 299, and 299 >> 7 is 2, so entry 258 answers code 16. Its base is
  // 256, which leaves 43 for the seven extra bits.
  unsigned DCode(unsigned distMinus1) const {
    return distMinus1 < 256 ? distCode[distMinus1] : distCode[256 + (distMinus1 >> 7)];
  }
};

// The tables are built on the first call; C++ guarantees that initialisation of a local static
// happens once even when threads race for it.
const Tables& T() {
  static const Tables tables;
  return tables;
}

// Huffman code lengths for freq[0..n), limited to maxBits. Every tree gets at least two codes so
// that decoders see a complete code. Returns the highest symbol that has a code.
int BuildLengths(const uint32_t* freq, int n, int maxBits, uint8_t* lens) {
  std::memset(lens, 0, n);
  int syms[kLCodes];
  int count = 0;
  for (int i = 0; i < n; ++i)
    if (freq[i]) syms[count++] = i;
  // With only symbol 5 in use, symbols 0 and 5 get one bit each and the result is 5. With none in
  // use, symbols 0 and 1 get one bit each, so a block without matches still sends a valid distance
  // tree.
  if (count < 2) {
    int a = count ? syms[0] : 0;
    int b = a == 0 ? 1 : 0;
    lens[a] = lens[b] = 1;
    return std::max(a, b);
  }
  // Plain Huffman by a binary heap over (weight, depth); the depth tie-break keeps trees shallow.
  uint32_t weight[2 * kLCodes];
  // Nodes 0 to count - 1 are the leaves in symbol order and merged nodes follow, so at most 2 *
  // count - 1 entries are used.
  uint8_t depth[2 * kLCodes];
  int parent[2 * kLCodes];
  int heap[2 * kLCodes];
  int heapLen = 0;
  auto less = [&](int a, int b) {
    return weight[a] < weight[b] || (weight[a] == weight[b] && depth[a] < depth[b]);
  };
  // Moves larger parents down into the gap and writes the new node once, where the gap stops.
  auto push = [&](int node) {
    int i = heapLen++;
    while (i > 0) {
      int p = (i - 1) / 2;
      if (!less(node, heap[p])) break;
      heap[i] = heap[p];
      i = p;
    }
    heap[i] = node;
  };
  // Removes the lightest node: the last heap entry is taken out and smaller children move up until
  // it fits into the gap. When the heap becomes empty there is nothing to put back.
  auto pop = [&]() {
    int top = heap[0];
    int last = heap[--heapLen];
    int i = 0;
    for (;;) {
      int c = 2 * i + 1;
      if (c >= heapLen) break;
      if (c + 1 < heapLen && less(heap[c + 1], heap[c])) ++c;
      if (!less(heap[c], last)) break;
      heap[i] = heap[c];
      i = c;
    }
    if (heapLen > 0) heap[i] = last;
    return top;
  };
  for (int i = 0; i < count; ++i) {
    weight[i] = freq[syms[i]];
    depth[i] = 0;
    push(i);
  }
  int next = count;
  while (heapLen > 1) {
    int a = pop();
    int b = pop();
    weight[next] = weight[a] + weight[b];
    depth[next] = static_cast<uint8_t>(std::max(depth[a], depth[b]) + 1);
    parent[a] = parent[b] = next;
    push(next++);
  }
  int root = next - 1;
  int nodeLen[2 * kLCodes];
  nodeLen[root] = 0;
  int maxLen = 0;
  // A parent is created after its children and so has a higher index; walking downward from the
  // root finds each parent's depth already set.
  for (int i = root - 1; i >= 0; --i) nodeLen[i] = nodeLen[parent[i]] + 1;
  for (int i = 0; i < count; ++i) maxLen = std::max(maxLen, nodeLen[i]);
  if (maxLen <= maxBits) {
    for (int i = 0; i < count; ++i) lens[syms[i]] = static_cast<uint8_t>(nodeLen[i]);
    return syms[count - 1];
  }
  // Too deep: clamp, then restore the Kraft sum to exactly one. Each round takes one code off the
  // longest length and splits a shorter code in two, lowering the sum by one unit of 2^-maxBits.
  uint32_t bl[kMaxBits + 1] = {};
  // Example with maxBits 3 and depths 1, 2, 3, 4, 4: clamping gives one code of 1 bit, one of 2
  // and three of 3, a total of 4 + 2 + 3 = 9 units against 8 allowed. One round turns this into
  // lengths 1, 3, 3, 3, 3, which total 8. The number of codes stays the same.
  for (int i = 0; i < count; ++i) bl[std::min(nodeLen[i], maxBits)]++;
  uint32_t total = 0;
  for (int b = 1; b <= maxBits; ++b) total += bl[b] << (maxBits - b);
  while (total > (1u << maxBits)) {
    bl[maxBits]--;
    for (int b = maxBits - 1; b > 0; --b) {
      if (bl[b]) {
        bl[b]--;
        bl[b + 1] += 2;
        break;
      }
    }
    total--;
  }
  // Longest codes to the rarest symbols.
  int order[kLCodes];
  for (int i = 0; i < count; ++i) order[i] = i;
  // Sorted by rising weight, since the loop below hands out lengths from the longest down. The
  // stable sort keeps equal weights in symbol order, so the same input gives the same output.
  std::stable_sort(order, order + count, [&](int a, int b) { return weight[a] < weight[b]; });
  int k = 0;
  for (int b = maxBits; b > 0; --b)
    for (uint32_t j = 0; j < bl[b]; ++j) lens[syms[order[k++]]] = static_cast<uint8_t>(b);
  return syms[count - 1];
}

// Copying through memcpy allows any alignment, which a cast pointer would not. The result depends
// on the byte order, which is harmless where two loads are only compared for equality.
inline uint16_t Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Length of the common prefix of a and b, at most 258.
inline unsigned MatchLength(const uint8_t* a, const uint8_t* b) {
  if constexpr (std::endian::native == std::endian::little) {
    // The last step starts at 256 and reads up to offset 263, hence the clamp below. On a
    // little-endian machine the lowest differing bit lies in the first differing byte: with i = 8
    // and 19 trailing zero bits, 19 >> 3 is 2 and the prefix is 10 bytes long.
    for (unsigned i = 0; i < static_cast<unsigned>(kMaxMatch); i += 8) {
      uint64_t x = Load64(a + i) ^ Load64(b + i);
      if (x) {
        unsigned n = i + (static_cast<unsigned>(std::countr_zero(x)) >> 3);
        return n < static_cast<unsigned>(kMaxMatch) ? n : kMaxMatch;
      }
    }
    return kMaxMatch;
  } else {
    unsigned n = 0;
    while (n < static_cast<unsigned>(kMaxMatch) && a[n] == b[n]) ++n;
    return n;
  }
}

// Search effort of one level. From a previous match of good bytes on, only a quarter of the chain
// is tried; nice ends the search at once; chain caps the candidates visited. The lazy matcher does
// not search again after a match of lazy bytes or more, while the greedy one uses lazy as the
// longest match whose positions it still hashes.
struct Config {
  int good, lazy, nice, chain;
};
constexpr Config kConfig[10] = {{0, 0, 0, 0},       {4, 4, 8, 4},       {4, 5, 16, 8},       {4, 6, 32, 32},
                                {4, 4, 16, 16},     {8, 16, 32, 32},    {8, 16, 128, 128},   {8, 32, 128, 256},
                                {32, 128, 258, 1024}, {32, 258, 258, 4096}};

}  // namespace

// Everything one compression run works on. FillWindow feeds the window, a matcher records symbols
// and their frequencies, and FlushBlock turns them into bits that leave through the borrowed
// output buffer. Reset must come before each run.
struct ZipDeflater::State {
  // Window: two 32 KiB halves; input is read behind the lookahead and the upper half slides down.
  uint8_t window[kWindowSize + kWindowPad];
  // The latest position for each hash, while prev links each position to the one before it with
  // the same hash. 0 means none, so offset 0 of the window is never offered as a match.
  uint16_t head[kHashSize];
  uint16_t prev[kWSize];
  // Buffered symbols of the current block: distance << 8 | lc, where distance 0 marks a literal
  // in lc, else lc = length - 3. One 32-bit word, so that recording one aliases nothing else.
  uint32_t sym[kSymBufSize];
  uint32_t lfreq[kLCodes];
  uint32_t dfreq[kDCodes];

  const Tables& tab = T();

  // Matcher.
  Config cfg{};
  int level = 0;
  unsigned insH = 0;
  int strstart = 0;
  int lookahead = 0;
  int matchStart = 0;
  // Turns negative once the window has slid past the start of the block; FlushBlock can then no
  // longer store the block raw.
  long blockStart = 0;
  bool eof = false;
  unsigned symCount = 0;
  unsigned matchCount = 0;

  // Output: bits gather least significant first; whole 32-bit words go to the borrowed buffer.
  uint64_t bitBuf = 0;
  int bitCount = 0;
  uint8_t* out = nullptr;
  size_t outPos = 0;
  size_t outSize = 0;
  uint64_t total = 0;
  bool writeFailed = false;
  const char* message = nullptr;
  const ReadFn* read = nullptr;
  const WriteFn* write = nullptr;

  // After a failed write the callback is not called again, but the buffer is still emptied, so the
  // encoders can finish the block without overrunning it. The total goes on counting those
  // discarded bytes.
  void FlushOut() {
    if (outPos == 0) return;
    if (!writeFailed && !(*write)(out, outPos)) writeFailed = true;
    total += outPos;
    outPos = 0;
  }
  // Fewer than 32 bits are pending on entry, so n may be up to 32, and value must have no bits set
  // above its n lowest. On return at least 8 bytes are free in the buffer, which is why the four
  // bytes are written without a check first.
  void PutBits(uint32_t value, int n) {
    bitBuf |= static_cast<uint64_t>(value) << bitCount;
    bitCount += n;
    if (bitCount >= 32) {
      uint32_t w = static_cast<uint32_t>(bitBuf);
      out[outPos] = static_cast<uint8_t>(w);
      out[outPos + 1] = static_cast<uint8_t>(w >> 8);
      out[outPos + 2] = static_cast<uint8_t>(w >> 16);
      out[outPos + 3] = static_cast<uint8_t>(w >> 24);
      outPos += 4;
      bitBuf >>= 32;
      bitCount -= 32;
      if (outPos + 8 > outSize) FlushOut();
    }
  }
  // Goes straight to the buffer, past any bits still pending in bitBuf; except for AlignBits
  // draining those bits, callers must align first.
  void PutByte(uint8_t b) {
    out[outPos++] = b;
    if (outPos + 8 > outSize) FlushOut();
  }
  // Pads to a byte boundary.
  void AlignBits() {
    // Example: 11 pending bits take two bytes and leave the count at -5, so it is reset below. The
    // bits above the pending ones are zero and so is the padding.
    while (bitCount > 0) {
      PutByte(static_cast<uint8_t>(bitBuf));
      bitBuf >>= 8;
      bitCount -= 8;
    }
    bitBuf = 0;
    bitCount = 0;
  }

  // Clears the frequencies too, because a run stopped by a failed write leaves its counts behind.
  // The array prev can stay as it is: chains start in head, and an entry is written when its
  // position is inserted.
  void Reset(int lvl) {
    level = lvl;
    cfg = kConfig[lvl];
    std::memset(head, 0, sizeof head);
    std::memset(lfreq, 0, sizeof lfreq);
    std::memset(dfreq, 0, sizeof dfreq);
    insH = 0;
    strstart = lookahead = matchStart = 0;
    blockStart = 0;
    eof = false;
    symCount = matchCount = 0;
    bitBuf = 0;
    bitCount = 0;
    outPos = 0;
    total = 0;
    writeFailed = false;
    message = nullptr;
  }

  // Reads until 262 bytes lie ahead or the input ends, sliding the window first when the position
  // is far enough into the upper half. Positions held elsewhere, such as RunLazy's locals, must be
  // saved before the call and reloaded after it.
  void FillWindow() {
    do {
      int more = kWindowSize - lookahead - strstart;
      if (strstart >= kWSize + kMaxDist) {
        std::memcpy(window, window + kWSize, kWSize);
        matchStart -= kWSize;
        strstart -= kWSize;
        blockStart -= kWSize;
        // Stored positions move with the data: 40000 becomes 7232, while anything in the dropped
        // half becomes 0 and so ends its chain.
        for (auto& h : head) h = static_cast<uint16_t>(h >= kWSize ? h - kWSize : 0);
        for (auto& p : prev) p = static_cast<uint16_t>(p >= kWSize ? p - kWSize : 0);
        more += kWSize;
      }
      if (eof || more == 0) return;
      size_t n = (*read)(window + strstart + lookahead, static_cast<size_t>(more));
      // A count of 0 ends the input, and so does one larger than requested, whose bytes are not
      // counted. The flag stays set, so the callback is not called again in this run.
      if (n == 0 || n > static_cast<size_t>(more)) {
        eof = true;
        return;
      }
      lookahead += static_cast<int>(n);
    } while (lookahead < kMinLookahead);
  }

  // Adds pos to the chain of its three-byte hash and returns the previous head, 0 when there is
  // none. The hash must already hold the two bytes at pos and pos + 1, so positions are inserted
  // consecutively or the hash is seeded anew after a gap.
  inline unsigned Insert(int pos) {
    insH = ((insH << kHashShift) ^ window[pos + kMinMatch - 1]) & kHashMask;
    unsigned h = head[insH];
    prev[pos & kWMask] = static_cast<uint16_t>(h);
    head[insH] = static_cast<uint16_t>(pos);
    return h;
  }

  // Longest match at position pos (with la bytes of lookahead) along the hash chain from curMatch;
  // only matches longer than prevLength count. Sets *start; the result never exceeds la.
  int LongestMatch(unsigned curMatch, int prevLength, int pos, int la, int* start) {
    // prevLength must be at least 2, since the quick test loads the two bytes ending at offset
    // best. If no candidate is longer, *start stays untouched and the result is prevLength, capped
    // at la.
    unsigned chain = static_cast<unsigned>(cfg.chain);
    const uint8_t* scan = window + pos;
    int best = prevLength;
    int nice = cfg.nice;
    unsigned limit = pos > kMaxDist ? static_cast<unsigned>(pos - kMaxDist) : 0;
    if (prevLength >= cfg.good) chain >>= 2;
    // Bytes beyond the lookahead are not input, so reaching its end is as good as a match can get.
    // A comparison may still run past it, which is why the result is capped on return.
    if (nice > la) nice = la;
    uint16_t scanStart = Load16(scan);
    uint16_t scanEnd = Load16(scan + best - 1);
    // A rejected candidate continues at the loop condition, which follows the chain and uses up
    // one step of the budget.
    do {
      const uint8_t* match = window + curMatch;
      // Cheap rejection first: a longer match must agree at its would-be last two bytes.
      if (Load16(match + best - 1) != scanEnd || Load16(match) != scanStart) continue;
      int len = static_cast<int>(MatchLength(scan, match));
      if (len > best) {
        *start = static_cast<int>(curMatch);
        best = len;
        if (len >= nice) break;
        scanEnd = Load16(scan + best - 1);
      }
    } while ((curMatch = prev[curMatch & kWMask]) > limit && --chain != 0);
    return best <= la ? best : la;
  }

  // Symbol recording; true when the block should end here.
  // pos is the current position, which the early block end compares with the block's start.
  inline bool TallyLiteral(uint8_t c, int pos) {
    sym[symCount++] = c;
    lfreq[c]++;
    return BlockFull(pos);
  }
  // A distance is at most 32506 and at least 1, so it fits above the low byte and cannot be
  // mistaken for the literal marker 0.
  inline bool TallyMatch(unsigned dist, unsigned lenMinus3, int pos) {
    sym[symCount++] = dist << 8 | lenMinus3;
    ++matchCount;
    lfreq[tab.lengthCode[lenMinus3] + kLiterals + 1]++;
    dfreq[tab.DCode(dist - 1)]++;
    return BlockFull(pos);
  }
  inline bool BlockFull(int pos) const {
    // Tested once per 4096 symbols. Example: 4096 symbols with 1000 matches at 10 extra distance
    // bits each are estimated at 32768 + 15000 bits, or 5971 bytes. If they cover 23096 input
    // bytes, half of that is 11548 and the block ends here.
    if (level > 2 && (symCount & 0xFFF) == 0) {
      // Cut the block early when its data looks like it gains from fresh trees: few matches and
      // an estimated size already below half the input.
      uint64_t outBits = static_cast<uint64_t>(symCount) * 8;
      for (int d = 0; d < kDCodes; ++d) outBits += static_cast<uint64_t>(dfreq[d]) * (5 + kExtraDBits[d]);
      uint64_t outBytes = outBits >> 3;
      uint64_t inBytes = static_cast<uint64_t>(pos - blockStart);
      if (matchCount < symCount / 2 && outBytes < inBytes / 2) return true;
    }
    return symCount == kSymBufSize - 1 || matchCount == kSymBufSize;
  }

  // Replays the buffered symbols with the given trees and closes the block with the end symbol.
  // The same trees must have a code for each buffered symbol, which holds for the fixed trees and
  // for those built from this block's frequencies.
  void SendCodes(const uint16_t* lcode, const uint8_t* llen, const uint16_t* dcode, const uint8_t* dlen) {
    const Tables& t = tab;
    for (unsigned i = 0; i < symCount; ++i) {
      unsigned dist = sym[i] >> 8;
      unsigned lc = sym[i] & 0xFF;
      if (dist == 0) {
        PutBits(lcode[lc], llen[lc]);
        continue;
      }
      unsigned code = t.lengthCode[lc];
      unsigned sym = code + kLiterals + 1;
      int extra = kExtraLBits[code];
      // Code and extra bits go out in one call, at most 15 + 5 bits. Example: length 20 is stored
      // as 17, which is code 12 with base 16, so symbol 269 is followed by the value 1 in two
      // extra bits.
      PutBits(lcode[sym] | ((lc - t.baseLength[code]) << llen[sym]), llen[sym] + extra);
      --dist;
      code = t.DCode(dist);
      extra = kExtraDBits[code];
      PutBits(dcode[code], dlen[code]);
      if (extra) PutBits(dist - t.baseDist[code], extra);
    }
    PutBits(lcode[kEndBlock], llen[kEndBlock]);
  }

  void StoredBlock(const uint8_t* buf, uint64_t len, bool last) {
    // The length field has 16 bits, so longer data is split, and only the final piece may carry
    // the last-block bit. The length and its complement follow on a byte boundary, low byte first.
    do {
      unsigned part = static_cast<unsigned>(std::min<uint64_t>(len, 65535));
      len -= part;
      PutBits((last && len == 0) ? 1 : 0, 3);
      AlignBits();
      PutByte(static_cast<uint8_t>(part));
      PutByte(static_cast<uint8_t>(part >> 8));
      PutByte(static_cast<uint8_t>(~part));
      PutByte(static_cast<uint8_t>(~part >> 8));
      while (part > 0) {
        // Flushing already at equality guarantees room for at least one byte; otherwise n could be
        // 0 and the loop would never end. Copies stop 8 bytes before the end to keep the reserve
        // PutBits relies on.
        if (outPos + 8 >= outSize) FlushOut();
        size_t n = std::min<size_t>(outSize - 8 - outPos, part);
        std::memcpy(out + outPos, buf, n);
        outPos += n;
        buf += n;
        part -= static_cast<unsigned>(n);
      }
    } while (len > 0);
  }

  // Ends the current block with the cheapest of stored, static and dynamic coding.
  void FlushBlock(bool last) {
    const Tables& t = T();
    const uint8_t* buf = blockStart >= 0 ? window + blockStart : nullptr;
    uint64_t storedLen = static_cast<uint64_t>(strstart - blockStart);
    // The end symbol is sent once per block, so it needs a code and must count in the size
    // estimates.
    lfreq[kEndBlock] = 1;

    uint8_t llen[kLCodes], dlen[kDCodes];
    int lmax = BuildLengths(lfreq, kLCodes, kMaxBits, llen);
    int dmax = BuildLengths(dfreq, kDCodes, kMaxBits, dlen);
    lmax = std::max(lmax, kEndBlock);
    int hlit = lmax + 1, hdist = dmax + 1;

    // Code lengths of both trees as one run-length coded sequence (repeats may cross between them).
    uint8_t all[kLCodes + kDCodes];
    std::memcpy(all, llen, hlit);
    std::memcpy(all + hlit, dlen, hdist);
    int n = hlit + hdist;
    uint8_t rleSym[kLCodes + kDCodes];
    uint8_t rleExtra[kLCodes + kDCodes];
    int rleCount = 0;
    uint32_t blfreq[kBLCodes] = {};
    auto emit = [&](int sym, int extra) {
      rleSym[rleCount] = static_cast<uint8_t>(sym);
      rleExtra[rleCount++] = static_cast<uint8_t>(extra);
      blfreq[sym]++;
    };
    for (int i = 0; i < n;) {
      int cur = all[i];
      int run = 1;
      while (i + run < n && all[i + run] == cur) ++run;
      i += run;
      // Zeros use symbol 18 for runs of 11 to 138 and 17 for 3 to 10. Example: 140 zeros become
      // one 18 with extra value 127 and two plain zeros.
      if (cur == 0) {
        while (run >= 11) {
          int r = std::min(run, 138);
          emit(18, r - 11);
          run -= r;
        }
        if (run >= 3) {
          emit(17, run - 3);
          run = 0;
        }
        while (run-- > 0) emit(0, 0);
      } else {
        // Symbol 16 repeats the previous length 3 to 6 times, so the length itself goes first.
        // Example: nine fives become 5, a 16 with extra value 3 for six repeats, then 5, 5.
        emit(cur, 0);
        --run;
        while (run >= 3) {
          int r = std::min(run, 6);
          emit(16, r - 3);
          run -= r;
        }
        while (run-- > 0) emit(cur, 0);
      }
    }
    uint8_t bllen[kBLCodes];
    BuildLengths(blfreq, kBLCodes, kMaxBLBits, bllen);
    int hclen = kBLCodes;
    while (hclen > 4 && bllen[kBLOrder[hclen - 1]] == 0) --hclen;

    // Sizes in bits: the extra bits are the same for both Huffman forms.
    uint64_t extraBits = 0, dynBits = 0, statBits = 0;
    for (int c = 0; c < kLCodes; ++c) {
      dynBits += static_cast<uint64_t>(lfreq[c]) * llen[c];
      statBits += static_cast<uint64_t>(lfreq[c]) * t.staticLLen[c];
      if (c > kLiterals) extraBits += static_cast<uint64_t>(lfreq[c]) * kExtraLBits[c - kLiterals - 1];
    }
    for (int c = 0; c < kDCodes; ++c) {
      dynBits += static_cast<uint64_t>(dfreq[c]) * dlen[c];
      statBits += static_cast<uint64_t>(dfreq[c]) * 5;
      extraBits += static_cast<uint64_t>(dfreq[c]) * kExtraDBits[c];
    }
    dynBits += extraBits + 5 + 5 + 4 + 3 * static_cast<uint64_t>(hclen);
    for (int i = 0; i < rleCount; ++i) {
      int s = rleSym[i];
      dynBits += bllen[s] + (s == 16 ? 2 : s == 17 ? 3 : s == 18 ? 7 : 0);
    }
    statBits += extraBits;
    // Adds the 3-bit block header and rounds up to whole bytes. An empty input needs 3 + 7 bits in
    // the static form, which makes 2 bytes.
    uint64_t dynBytes = (dynBits + 3 + 7) >> 3;
    uint64_t statBytes = (statBits + 3 + 7) >> 3;
    uint64_t bound = std::min(dynBytes, statBytes);

    // The 4 covers the length and its complement. On a tie stored wins over both Huffman forms,
    // and static wins over dynamic.
    if (buf && storedLen + 4 <= bound) {
      StoredBlock(buf, storedLen, last);
    } else if (statBytes == bound) {
      PutBits((last ? 1 : 0) | (1 << 1), 3);
      SendCodes(t.staticLCode, t.staticLLen, t.staticDCode, t.staticDLen);
    } else {
      uint16_t lcode[kLCodes], dcode[kDCodes], blcode[kBLCodes];
      MakeCodes(llen, kLCodes, lcode);
      MakeCodes(dlen, kDCodes, dcode);
      MakeCodes(bllen, kBLCodes, blcode);
      PutBits((last ? 1 : 0) | (2 << 1), 3);
      PutBits(static_cast<uint32_t>(hlit - 257), 5);
      PutBits(static_cast<uint32_t>(hdist - 1), 5);
      PutBits(static_cast<uint32_t>(hclen - 4), 4);
      for (int i = 0; i < hclen; ++i) PutBits(bllen[kBLOrder[i]], 3);
      for (int i = 0; i < rleCount; ++i) {
        int s = rleSym[i];
        PutBits(blcode[s], bllen[s]);
        if (s == 16) PutBits(rleExtra[i], 2);
        else if (s == 17) PutBits(rleExtra[i], 3);
        else if (s == 18) PutBits(rleExtra[i], 7);
      }
      SendCodes(lcode, llen, dcode, dlen);
    }
    std::memset(lfreq, 0, sizeof lfreq);
    std::memset(dfreq, 0, sizeof dfreq);
    symCount = matchCount = 0;
    blockStart = strstart;
    if (last) AlignBits();
  }

  // Levels 1 to 3: take each match at once.
  void RunGreedy() {
    for (;;) {
      if (lookahead < kMinLookahead) {
        FillWindow();
        if (lookahead == 0) break;
      }
      unsigned hashHead = 0;
      if (lookahead >= kMinMatch) hashHead = Insert(strstart);
      int matchLength = 0;
      if (hashHead != 0 && strstart - static_cast<int>(hashHead) <= kMaxDist)
        matchLength = LongestMatch(hashHead, kMinMatch - 1, strstart, lookahead, &matchStart);
      bool flush;
      if (matchLength >= kMinMatch) {
        flush = TallyMatch(static_cast<unsigned>(strstart - matchStart), static_cast<unsigned>(matchLength - kMinMatch),
                           strstart);
        lookahead -= matchLength;
        // Short matches have all their positions hashed so later data can refer to them. Longer
        // ones are skipped for speed, after which the hash is seeded with the two bytes at the new
        // position, as Insert expects.
        if (matchLength <= cfg.lazy && lookahead >= kMinMatch) {
          --matchLength;
          do {
            ++strstart;
            Insert(strstart);
          } while (--matchLength != 0);
          ++strstart;
        } else {
          strstart += matchLength;
          insH = window[strstart];
          insH = ((insH << kHashShift) ^ window[strstart + 1]) & kHashMask;
        }
      } else {
        flush = TallyLiteral(window[strstart], strstart);
        --lookahead;
        ++strstart;
      }
      if (flush) FlushBlock(false);
      if (writeFailed) return;
    }
    FlushBlock(true);
  }

  // Levels 4 and up: a match is kept only when the next position does not offer a longer one.
  // The hot positions live in locals and go back to the state only around refills and flushes.
  void RunLazy() {
    int pos = strstart, la = lookahead, ms = matchStart;
    unsigned h = insH;
    const int lazy = cfg.lazy;
    auto save = [&] {
      strstart = pos;
      lookahead = la;
      matchStart = ms;
      insH = h;
    };
    auto load = [&] {
      pos = strstart;
      la = lookahead;
      ms = matchStart;
      h = insH;
    };
    auto insert = [&](int at) {
      h = ((h << kHashShift) ^ window[at + kMinMatch - 1]) & kHashMask;
      unsigned old = head[h];
      prev[at & kWMask] = static_cast<uint16_t>(old);
      head[h] = static_cast<uint16_t>(at);
      return old;
    };
    // A length of 2 stands for no match; it is also the smallest value LongestMatch can start
    // from.
    int matchLength = kMinMatch - 1;
    bool matchAvailable = false;
    for (;;) {
      if (la < kMinLookahead) {
        save();
        FillWindow();
        load();
        if (la == 0) break;
      }
      unsigned hashHead = 0;
      if (la >= kMinMatch) hashHead = insert(pos);
      int prevLength = matchLength;
      int prevMatch = ms;
      matchLength = kMinMatch - 1;
      // If the previous match already has lazy bytes or more, no search is made; the length stays
      // 2 and the previous match is taken below.
      if (hashHead != 0 && prevLength < lazy && pos - static_cast<int>(hashHead) <= kMaxDist) {
        matchLength = LongestMatch(hashHead, prevLength, pos, la, &ms);
        if (matchLength == kMinMatch && pos - ms > kTooFar) matchLength = kMinMatch - 1;
      }
      // The previous position wins ties. Example: length 3 at one position and 5 at the next sends
      // the first byte as a literal and keeps the 5 pending for another comparison.
      if (prevLength >= kMinMatch && matchLength <= prevLength) {
        int maxInsert = pos + la - kMinMatch;
        bool flush = TallyMatch(static_cast<unsigned>(pos - 1 - prevMatch),
                                static_cast<unsigned>(prevLength - kMinMatch), pos);
        // The match began at pos - 1, so one of its bytes is already behind pos. For length 5 the
        // lookahead shrinks by 4, the loop advances three positions and the final step adds the
        // fourth.
        la -= prevLength - 1;
        prevLength -= 2;
        do {
          if (++pos <= maxInsert) insert(pos);
        } while (--prevLength != 0);
        matchAvailable = false;
        matchLength = kMinMatch - 1;
        ++pos;
        if (flush) {
          save();
          FlushBlock(false);
          if (writeFailed) return;
        }
      } else if (matchAvailable) {
        // The flush must come before pos advances: the block ends after the byte at pos - 1, while
        // the byte at pos is still undecided and belongs to the next block.
        if (TallyLiteral(window[pos - 1], pos)) {
          save();
          FlushBlock(false);
          if (writeFailed) return;
        }
        ++pos;
        --la;
      } else {
        matchAvailable = true;
        ++pos;
        --la;
      }
    }
    // Only a literal can be pending here, because a match found at the previous position would
    // leave at least two bytes of lookahead.
    save();
    if (matchAvailable) TallyLiteral(window[strstart - 1], strstart);
    FlushBlock(true);
  }
};

// Scratch arrays limit the input to 286 used symbols and maxBits to 15, and 2^maxBits must be no
// less than the number of used symbols for the length limit to be reachable.
int zip_detail::BuildCodeLengths(const uint32_t* freq, int n, int maxBits, uint8_t* lens) {
  return BuildLengths(freq, n, maxBits, lens);
}

ZipDeflater::ZipDeflater() : state_(std::make_unique<State>()) {
  // Zero once so that bytes past the input (read by the hash and the 8-byte compares) are defined.
  std::memset(state_->window, 0, sizeof state_->window);
  std::memset(state_->prev, 0, sizeof state_->prev);
}

ZipDeflater::~ZipDeflater() = default;

bool ZipDeflater::Compress(int level, const ReadFn& read, const WriteFn& write, uint8_t* outBuffer, size_t outSize) {
  State& s = *state_;
  // The 64-byte minimum leaves working room beyond the 8-byte reserve the bit writer keeps. A
  // rejected call never reaches the callbacks and reports through Message.
  if (level < 1 || level > 8 || !outBuffer || outSize < 64) {
    s.Reset(0);
    s.message = kBadLevel;
    return false;
  }
  s.Reset(level);
  // The callbacks and the buffer are only borrowed for this call, and the callback pointers are
  // cleared before it returns.
  s.read = &read;
  s.write = &write;
  s.out = outBuffer;
  s.outSize = outSize;
  s.FillWindow();
  // Seeds the hash with the first two bytes, so it has to follow the first fill; the first
  // insertion then adds the third byte.
  s.insH = s.window[0];
  s.insH = ((s.insH << kHashShift) ^ s.window[1]) & kHashMask;
  if (level <= 3) s.RunGreedy();
  else s.RunLazy();
  // The final block ends on a byte boundary in the buffer, and this hands over what is left there.
  s.FlushOut();
  s.read = nullptr;
  s.write = nullptr;
  return !s.writeFailed && !s.message;
}

uint64_t ZipDeflater::CompressedBytes() const { return state_->total; }
const char* ZipDeflater::Message() const { return state_->message; }
bool ZipDeflater::WriteFailed() const { return state_->writeFailed; }

uint16_t ZipDeflater::FlagBits(int level) {
  if (level >= 8) return 0x0002;
  if (level <= 2) return 0x0004;
  return 0;
}

// Even empty input compresses to a 2-byte block, so an empty result means that the level was
// refused.
std::vector<uint8_t> ZipDeflateBuffer(const void* data, size_t size, int level) {
  const uint8_t* src = static_cast<const uint8_t*>(data);
  size_t pos = 0;
  std::vector<uint8_t> result;
  ZipDeflater::ReadFn read = [&](uint8_t* buf, size_t want) {
    size_t n = std::min(want, size - pos);
    if (n) std::memcpy(buf, src + pos, n);
    pos += n;
    return n;
  };
  ZipDeflater::WriteFn write = [&](const uint8_t* p, size_t n) {
    result.insert(result.end(), p, p + n);
    return true;
  };
  ZipDeflater deflater;
  uint8_t out[16384];
  if (!deflater.Compress(level, read, write, out, sizeof out)) return {};
  return result;
}
