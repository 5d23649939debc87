// Log stream fixtures built byte by byte from the file layout (not through the library's writer), and a reader walk.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "lib/dolvapi/src/dolvStream.h"

namespace fixture {

using Bytes = std::vector<uint8_t>;

inline void le16(Bytes& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
inline void le32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
inline void be16(Bytes& b, uint16_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
inline void be32(Bytes& b, uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}
inline void text(Bytes& b, const char* four) { b.insert(b.end(), four, four + 4); }

inline Bytes chunk(const char* id, const Bytes& data) {
  Bytes b;
  text(b, id);
  le32(b, uint32_t(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

inline Bytes container(const char* id, const char* type, const Bytes& body) {
  Bytes b;
  text(b, id);
  le32(b, uint32_t(body.size() + 4));
  text(b, type);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes streamInfo(const char* type, uint32_t nLength, uint32_t cbChunk, uint32_t cbChunkMax) {
  Bytes b;
  text(b, type);
  le32(b, 0);
  le32(b, nLength);
  le32(b, cbChunk);
  le32(b, cbChunkMax);
  return b;
}

struct ModRec {
  uint16_t alarm;
  uint8_t tempCode;
  uint16_t mv;
  uint8_t byps;
  uint16_t impc;
};

struct Spec {
  uint16_t strings = 1;
  uint16_t modules = 3;
  uint16_t moduleType = 0;
  uint16_t modFlags = 0x02;
  bool withAmps = true;
  uint16_t ampFlags = 0x72;
  bool ampsFirst = false;  // the module stream must come first: such files are refused
  int64_t cbChunkMaxMods = -1;  // -1: the true size
  std::vector<std::vector<ModRec>> modChunks;
  std::vector<std::vector<int16_t>> ampChunks;  // raw words per chunk (DC, AC, DC, AC, ... with pairs)
  uint32_t state = 0x11;
  uint32_t start = 1700000000;
};

// A whole file as the layout tables describe it: module chunks first, then current chunks.
inline Bytes build(const Spec& s) {
  const bool big = s.modFlags & 0x01;
  const uint32_t modSize = ((s.modFlags & 0x02) ? 12u : 8u) + 10u * s.modules;
  Bytes blog;
  uint32_t t = s.start;
  for (const auto& recs : s.modChunks) {
    Bytes d;
    auto w32 = [&](uint32_t v) { big ? be32(d, v) : le32(d, v); };
    auto w16 = [&](uint16_t v) { big ? be16(d, v) : le16(d, v); };
    if (s.modFlags & 0x02) w32(s.state);
    w32(s.start);
    w32(t);
    for (const ModRec& r : recs) {
      w16(r.alarm);
      d.push_back(r.tempCode);
      d.push_back(0);
      w16(r.mv);
      d.push_back(r.byps);
      d.push_back(0);
      w16(r.impc);
    }
    Bytes c = chunk("00mb", d);
    blog.insert(blog.end(), c.begin(), c.end());
    t += 60;
  }
  uint32_t ampSize = 0;
  for (const auto& words : s.ampChunks) {
    Bytes d;
    le32(d, s.start);
    le32(d, t);
    for (int16_t w : words) (s.ampFlags & 0x01) ? be16(d, uint16_t(w)) : le16(d, uint16_t(w));
    ampSize = uint32_t(d.size());
    Bytes c = chunk("01cb", d);
    blog.insert(blog.end(), c.begin(), c.end());
    t += 60;
  }
  Bytes modFmt, cfg, ampFmt;
  le16(modFmt, s.strings);
  le16(modFmt, s.modules);
  le16(modFmt, s.moduleType);
  le16(modFmt, s.modFlags);
  le16(cfg, 6);
  cfg.push_back(0);
  cfg.push_back(0);
  le16(cfg, 0);
  le16(ampFmt, s.strings);
  le16(ampFmt, s.ampFlags);
  uint32_t nMods = uint32_t(s.modChunks.size());
  uint32_t maxMods = s.cbChunkMaxMods < 0 ? (nMods ? modSize : 0) : uint32_t(s.cbChunkMaxMods);
  Bytes modList = container(
      "LIST", "strl",
      cat({chunk("strh", streamInfo("mods", nMods, nMods ? modSize : 0, maxMods)), chunk("sfmt", modFmt),
           chunk("scfg", cfg)}));
  uint32_t nAmps = uint32_t(s.ampChunks.size());
  Bytes ampList = container("LIST", "strl",
                            cat({chunk("strh", streamInfo("amps", nAmps, nAmps ? ampSize : 0, nAmps ? ampSize : 0)),
                                 chunk("sfmt", ampFmt)}));
  Bytes bhdr;
  le32(bhdr, 0);
  Bytes streams = s.ampsFirst ? cat({ampList, modList}) : (s.withAmps ? cat({modList, ampList}) : modList);
  Bytes hdrl = container("LIST", "hdrl", cat({chunk("bhdr", bhdr), streams}));
  return container("RIFF", "DOLV", cat({hdrl, container("LIST", "blog", blog)}));
}

// Offsets of every chunk header in a file (a container's header, then its first child), to truncate and
// corrupt at.
inline std::vector<size_t> headerOffsets(const Bytes& file) {
  std::vector<size_t> out;
  size_t pos = 0;
  while (pos + 8 <= file.size()) {
    out.push_back(pos);
    bool container = std::memcmp(&file[pos], "RIFF", 4) == 0 || std::memcmp(&file[pos], "LIST", 4) == 0;
    pos += container ? 12 : 8 + riffGet32(&file[pos + 4]);
  }
  return out;
}

// The standard fixture: 1 string, 3 modules, two module chunks and two current chunks.
inline Spec standardSpec() {
  Spec s;
  s.modChunks = {{{0x0001, 128, 12345, 7, 65535}, {0x1000, 0, 2000, 0, 65000}, {0, 255, 0, 255, 65001}},
                 {{0, 78, 13000, 1, 123}, {0, 79, 13001, 2, 124}, {0, 80, 13002, 3, 125}}};
  s.ampChunks = {{-1, 5}, {123, -40}};
  return s;
}

// What the viewer does with a file: open, find both streams, size buffers, read every chunk and decode it.
// Returns the number of chunks read, or -1 when the file was refused.
inline int walk(const char* path, uint32_t openFlags = DOLV_STREAM_READ) {
  DOLVStreamFile* f = DOLVStreamOpen(path, openFlags);
  if (!f) return -1;
  int chunks = 0;
  for (int k = 0; k < 2; ++k) {
    DOLVStream* s = DOLVStreamGetStream(f, k == 0 ? DOLV_FCC_MODS : DOLV_FCC_AMPS, uint16_t(k));
    if (!s) continue;
    streamINFO info{};
    DOLVStreamGetInfo(s, &info);
    modStreamFORMAT mf{};
    ampStreamFORMAT af{};
    DOLVStreamGetModFormat(s, &mf);
    DOLVStreamGetAmpFormat(s, &af);
    std::vector<uint8_t> buf(info.cbChunkMax ? info.cbChunkMax : 1);
    for (uint32_t n = 0; n < info.nLength; ++n) {
      uint32_t got = 0;
      if (!DOLVStreamReadChunk(s, -1, buf.data(), uint32_t(buf.size()), &got)) break;
      ++chunks;
      uint32_t hdr[3];
      if (k == 0) {
        DOLVStreamGetModChunkHeader(s, buf.data(), got, hdr);
        moduleVALUES v;
        for (uint32_t m = 0; m <= mf.nModules && m < 0xFFFF; ++m) DOLVStreamGetModValues(s, buf.data(), got, uint16_t(m), &v);
      } else {
        DOLVStreamGetAmpChunkHeader(s, buf.data(), got, hdr);
        double dc, ac;
        for (uint32_t i = 0; i <= af.nStrings && i < 0xFFFF; ++i) DOLVStreamGetAmpValues(s, buf.data(), got, uint16_t(i), &dc, &ac);
      }
    }
  }
  DOLVStreamClose(f);
  return chunks;
}

}  // namespace fixture
