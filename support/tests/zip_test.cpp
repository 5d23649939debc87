// Tests of the zip writer against real readers: unzip -t and Python's zipfile.
#include "support/zip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/clock.h"
#include "support/tests/deflate_corpus.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

struct RunResult {
  int code;
  std::string out;
};

RunResult RunCommand(const std::string& cmd) {
  RunResult r{-1, {}};
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int status = pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

void WriteFile(const fs::path& p, const Bytes& data) {
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// One entry as Python's zipfile sees it.
struct Info {
  std::string centralFlags, localFlags, method, attributes, dateTime, utTime;
};

class ZipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/dolv-zip-test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    ZipResetLimits();
    qstd::ClockClearFixed();
    fs::remove_all(dir_);
  }

  // Expected entries: archive name -> file with the expected bytes ("" for folders).
  using Manifest = std::map<std::string, std::string>;

  // Runs both readers; returns what Python saw per entry.
  std::map<std::string, Info> Check(const fs::path& archive, const Manifest& manifest, const std::string& pwd = "") {
    std::map<std::string, Info> infos;
    RunResult unzip = RunCommand("unzip -tq " + (pwd.empty() ? "" : "-P " + Quote(pwd) + " ") + Quote(archive));
    EXPECT_EQ(unzip.code, 0) << unzip.out;
    fs::path list = dir_ / "manifest.txt";
    {
      std::ofstream m(list);
      for (const auto& [name, path] : manifest) m << name << '\t' << path << '\n';
    }
    std::string script = std::string(DOLV_SOURCE_DIR) + "/support/tests/zip_check.py";
    RunResult py = RunCommand("/usr/bin/python3 " + Quote(script) + " " + Quote(archive) + " " + Quote(list) +
                       (pwd.empty() ? "" : " " + Quote(pwd)));
    EXPECT_EQ(py.code, 0) << py.out;
    std::istringstream lines(py.out);
    std::string line;
    while (std::getline(lines, line)) {
      std::vector<std::string> f;
      std::stringstream ss(line);
      std::string part;
      while (std::getline(ss, part, '|')) f.push_back(part);
      if (f.size() >= 6) infos[f[0]] = Info{f[1], f[2], f[3], f[4], f[5], f.size() > 6 ? f[6] : ""};
    }
    return infos;
  }

  // The fixture tree of a device folder export.
  Manifest MakeTree() {
    fs::path root = dir_ / "src" / "dev1";
    WriteFile(root / "empty.log", {});
    WriteFile(root / "small.txt", Text("Reading file log.txt - press ESC to cancel loading.\n"));
    WriteFile(root / "one-byte.bin", Bytes(1 << 20, 0x41));
    WriteFile(root / "random.bin", deflate_corpus::Random(100000));
    WriteFile(root / "2026" / "12" / "dolv_001.log", deflate_corpus::LogRecords(150000));
    WriteFile(root / "2026" / "12" / "notes with spaces.txt", deflate_corpus::LogText(20000));
    WriteFile(root / "2026" / "old.gz", deflate_corpus::Random(3000, 7));
    WriteFile(root / "Messwerte_Übersicht.txt", Text("Spannung Temperatur\n"));
    fs::create_directories(root / "empty folder");
    Manifest m;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      std::string rel = fs::relative(e.path(), dir_ / "src").generic_string();
      m[e.is_directory() ? rel + "/" : rel] = e.is_directory() ? "" : e.path().string();
    }
    return m;
  }

  // Adds the manifest as the export does: files by path, folders as folder entries.
  void AddAll(ZipHandle* zip, const Manifest& m) {
    for (const auto& [name, path] : m) {
      ZipResult r = path.empty() ? ZipAddFolder(zip, name) : ZipAddFile(zip, name, path);
      EXPECT_EQ(r, kZipOk) << name;
    }
  }

  fs::path dir_;
};

TEST_F(ZipTest, FileArchiveOfAFolderTreePassesUnzipAndPython) {
  Manifest m = MakeTree();
  fs::path archive = dir_ / "dev1.zip";
  ZipHandle* zip = ZipCreateFile(archive.string(), nullptr);
  ASSERT_NE(zip, nullptr);
  AddAll(zip, m);
  // While open, only a temporary file exists beside the target.
  EXPECT_FALSE(fs::exists(archive));
  ASSERT_EQ(ZipClose(zip), kZipOk);
  ASSERT_TRUE(fs::exists(archive));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);  // src + archive

  auto infos = Check(archive, m);
  ASSERT_EQ(infos.size(), m.size());
  // Deflated entries carry bit 1 (maximum compression) in both headers; .gz is stored; folders
  // are stored with their own attributes; the non-ASCII name is flagged as UTF-8.
  EXPECT_EQ(infos["dev1/small.txt"].centralFlags, "0x0002");
  EXPECT_EQ(infos["dev1/small.txt"].localFlags, "0x0002");
  EXPECT_EQ(infos["dev1/small.txt"].method, "8");
  EXPECT_EQ(infos["dev1/empty.log"].method, "8");
  EXPECT_EQ(infos["dev1/2026/old.gz"].method, "0");
  EXPECT_EQ(infos["dev1/2026/old.gz"].centralFlags, "0x0000");
  EXPECT_EQ(infos["dev1/empty folder/"].method, "0");
  EXPECT_EQ(infos["dev1/empty folder/"].attributes, "0x41c00010");
  EXPECT_EQ(infos["dev1/Messwerte_Übersicht.txt"].centralFlags, "0x0802");
  EXPECT_EQ(infos["dev1/Messwerte_Übersicht.txt"].localFlags, "0x0802");
  EXPECT_EQ(infos["dev1/random.bin"].attributes, "0x81800000");

  // Sizes: the run shrinks to almost nothing, random data grows by a few bytes per block only.
  RunResult list = RunCommand("unzip -lv " + Quote(archive.string()));
  EXPECT_NE(list.out.find("1048576  Defl:X"), std::string::npos) << list.out;
}

TEST_F(ZipTest, TimesOfDiskFilesAreLocalDosTimeAndUnixStamps) {
  fs::path file = dir_ / "t.txt";
  WriteFile(file, Text("x"));
  const int64_t when = 1765530000;  // 2025-12-12, any zone
  struct timespec ts[2] = {{static_cast<time_t>(when - 100), 0}, {static_cast<time_t>(when), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), ts, 0), 0);
  fs::path archive = dir_ / "t.zip";
  ZipHandle* zip = ZipCreateFile(archive.string());
  ASSERT_EQ(ZipAddFile(zip, "t.txt", file.string()), kZipOk);
  qstd::ClockSetFixed(when + 3600);
  ASSERT_EQ(ZipAddFolder(zip, "d"), kZipOk);
  ASSERT_EQ(ZipClose(zip), kZipOk);
  auto infos = Check(archive, {{"t.txt", file.string()}, {"d/", ""}});

  auto dos = [](int64_t t) {
    time_t tt = static_cast<time_t>(t);
    struct tm tm {};
    localtime_r(&tt, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec / 2 * 2);
    return std::string(buf);
  };
  EXPECT_EQ(infos["t.txt"].dateTime, dos(when));
  EXPECT_EQ(infos["t.txt"].utTime, std::to_string(when));
  EXPECT_EQ(infos["d/"].dateTime, dos(when + 3600));
  EXPECT_EQ(infos["d/"].utTime, std::to_string(when + 3600));
}

TEST_F(ZipTest, PasswordArchiveDecryptsWithUnzipAndPython) {
  fs::path root = dir_ / "p";
  WriteFile(root / "empty.log", {});
  WriteFile(root / "small.txt", Text("secret measurements\n"));
  WriteFile(root / "random.bin", deflate_corpus::Random(100000));
  WriteFile(root / "packed.zip", deflate_corpus::Random(5000, 5));
  WriteFile(root / "Größe.txt", Text("\xC3\xA4\n"));
  fs::path archive = dir_ / "p.zip";
  ZipHandle* zip = ZipCreateFile(archive.string(), "pa55 word");
  ASSERT_NE(zip, nullptr);
  Manifest m;
  for (const char* n : {"empty.log", "small.txt", "random.bin", "packed.zip", "Größe.txt"})
    m[n] = (root / n).string();
  m["sub/"] = "";
  AddAll(zip, m);
  // Encrypted entries keep their first local header, so a stored stream must give exactly the
  // length it announced; the refused entry is taken back out of the file.
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(write(p[1], "abcd", 4), 4);
  close(p[1]);
  EXPECT_EQ(ZipAddHandleSized(zip, "wrong.gz", p[0], 3), kZipNoChange);
  close(p[0]);
  ASSERT_EQ(ZipClose(zip), kZipOk);
  auto infos = Check(archive, m, "pa55 word");
  EXPECT_EQ(infos["small.txt"].centralFlags, "0x0009");
  EXPECT_EQ(infos["small.txt"].localFlags, "0x0009");
  EXPECT_EQ(infos["packed.zip"].method, "0");
  EXPECT_EQ(infos["Größe.txt"].centralFlags, "0x0809");
  EXPECT_EQ(infos["sub/"].centralFlags, "0x0000");  // folders are never encrypted
  // A wrong password is refused by the reader.
  EXPECT_NE(RunCommand("unzip -tq -P wrong " + Quote(archive.string())).code, 0);
}

// A pipe as output: sizes follow the data in descriptors (bit 3), as streaming readers expect.
TEST_F(ZipTest, UnseekableOutputWritesDataDescriptors) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  Bytes archiveBytes;
  std::thread reader([&] {
    uint8_t buf[65536];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) archiveBytes.insert(archiveBytes.end(), buf, buf + n);
  });
  fs::path text = dir_ / "text.txt";
  WriteFile(text, deflate_corpus::LogText(50000));
  fs::path packed = dir_ / "inner.zip";
  WriteFile(packed, deflate_corpus::Random(7000));
  Bytes buffer = deflate_corpus::LogRecords(40000);

  ZipHandle* zip = ZipCreateHandle(fds[1]);
  ASSERT_NE(zip, nullptr);
  EXPECT_EQ(ZipAddFile(zip, "text.txt", text.string()), kZipOk);
  EXPECT_EQ(ZipAddFile(zip, "inner.zip", packed.string()), kZipOk);
  EXPECT_EQ(ZipAddBuffer(zip, "records.bin", buffer.data(), static_cast<uint32_t>(buffer.size())), kZipOk);
  // A stored entry of unknown size cannot be described in its local header: refused.
  int src[2];
  ASSERT_EQ(pipe(src), 0);
  ASSERT_EQ(write(src[1], "abc", 3), 3);
  close(src[1]);
  EXPECT_EQ(ZipAddHandle(zip, "stream.gz", src[0]), kZipNoChange);
  close(src[0]);
  // With the length announced it can; a deflated stream of unknown size is fine anyway.
  auto pipeOf = [](const std::string& data) {
    int p[2];
    EXPECT_EQ(pipe(p), 0);
    EXPECT_EQ(write(p[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
    close(p[1]);
    return p[0];
  };
  int sized = pipeOf("abc");
  EXPECT_EQ(ZipAddHandleSized(zip, "sized.gz", sized, 3), kZipOk);
  close(sized);
  int streamed = pipeOf("streamed text, streamed text\n");
  EXPECT_EQ(ZipAddHandle(zip, "streamed.txt", streamed), kZipOk);
  close(streamed);
  // The refused entry's bytes stay in the stream, unreferenced; the archive stays readable.
  EXPECT_EQ(ZipClose(zip), kZipOk);
  close(fds[1]);
  reader.join();

  fs::path archive = dir_ / "piped.zip";
  fs::path records = dir_ / "records.bin";
  WriteFile(archive, archiveBytes);
  WriteFile(records, buffer);
  fs::path abc = dir_ / "abc.txt";
  fs::path streamedText = dir_ / "streamed.txt";
  WriteFile(abc, Text("abc"));
  WriteFile(streamedText, Text("streamed text, streamed text\n"));
  auto infos = Check(archive, {{"text.txt", text.string()}, {"inner.zip", packed.string()},
                               {"records.bin", records.string()}, {"sized.gz", abc.string()},
                               {"streamed.txt", streamedText.string()}});
  EXPECT_EQ(infos["text.txt"].centralFlags, "0x0008");
  EXPECT_EQ(infos["text.txt"].localFlags, "0x0008");
  EXPECT_EQ(infos["inner.zip"].centralFlags, "0x0008");
  EXPECT_EQ(infos["records.bin"].attributes, "0x80000000");
}

// An archive appended to a file that already holds bytes: offsets count from the file's start.
TEST_F(ZipTest, HandleOutputAfterAPrefixKeepsFileOffsets) {
  fs::path archive = dir_ / "prefixed.zip";
  fs::path content = dir_ / "c.txt";
  WriteFile(content, deflate_corpus::LogText(10000));
  int fd = open(archive.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "#!/bin/sh\nexit 0\n", 18), 18);
  ZipHandle* zip = ZipCreateHandle(fd);
  ASSERT_NE(zip, nullptr);
  ASSERT_EQ(ZipAddFile(zip, "a/c.txt", content.string()), kZipOk);
  ASSERT_EQ(ZipAddFile(zip, "b.txt", content.string()), kZipOk);
  ASSERT_EQ(ZipClose(zip), kZipOk);
  close(fd);  // the descriptor stays the caller's
  Check(archive, {{"a/c.txt", content.string()}, {"b.txt", content.string()}});
}

TEST_F(ZipTest, MemoryArchiveLimitsAndCallingOrder) {
  // An archive with no entries is the end record alone.
  std::vector<uint8_t> block(100, 0xEE);
  ZipHandle* zip = ZipCreateMemory(block.data(), 100);
  ASSERT_NE(zip, nullptr);
  void* mem = nullptr;
  uint32_t len = 0;
  ASSERT_EQ(ZipGetMemory(zip, &mem, &len), kZipOk);
  EXPECT_EQ(mem, block.data());
  ASSERT_EQ(len, 22u);
  EXPECT_EQ(Bytes(block.begin(), block.begin() + 22),
            (Bytes{0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(ZipAddBuffer(zip, "late.txt", "x", 1), kZipEnded);
  EXPECT_EQ(ZipClose(zip), kZipOk);

  // A block of N bytes holds N - 1: a stored entry that fits exactly, then one byte too many.
  // Local header 30 + 5 + 17, data 10, central 46 + 5 + 9, end 22 = 144 bytes.
  const char data[] = "0123456789";
  for (uint32_t size : {145u, 144u}) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> b(size);
    zip = ZipCreateMemory(b.data(), size);
    ASSERT_EQ(ZipAddBuffer(zip, "a.zip", data, 10), kZipOk);
    ZipResult r = ZipGetMemory(zip, &mem, &len);
    if (size == 145) {
      EXPECT_EQ(r, kZipOk);
      EXPECT_EQ(len, 144u);
      fs::path archive = dir_ / "mem.zip";
      fs::path expect = dir_ / "a.bin";
      WriteFile(archive, Bytes(b.begin(), b.begin() + len));
      WriteFile(expect, Bytes(data, data + 10));
      ZipClose(zip);
      Check(archive, {{"a.zip", expect.string()}});
    } else {
      // The end record does not fit; the write that would reach N is refused.
      ZipClose(zip);
      ZipHandle* z2 = ZipCreateMemory(b.data(), 60);
      EXPECT_EQ(ZipAddBuffer(z2, "a.zip", data, 10), kZipMemoryFull);
      EXPECT_EQ(ZipAddBuffer(z2, "b.zip", data, 10), kZipPreviousError);
      EXPECT_EQ(ZipClose(z2), kZipWriteError);
    }
  }

  // A block the writer maps itself.
  zip = ZipCreateMemory(nullptr, 1 << 20);
  ASSERT_NE(zip, nullptr);
  Bytes text = deflate_corpus::LogText(30000);
  ASSERT_EQ(ZipAddBuffer(zip, "log.txt", text.data(), static_cast<uint32_t>(text.size())), kZipOk);
  ASSERT_EQ(ZipGetMemory(zip, &mem, &len), kZipOk);
  fs::path archive = dir_ / "mapped.zip";
  fs::path expect = dir_ / "log.txt";
  WriteFile(archive, Bytes(static_cast<uint8_t*>(mem), static_cast<uint8_t*>(mem) + len));
  WriteFile(expect, text);
  EXPECT_EQ(ZipClose(zip), kZipOk);
  Check(archive, {{"log.txt", expect.string()}});

  // Wrong calls.
  EXPECT_EQ(ZipClose(nullptr), kZipBadArgs);
  EXPECT_EQ(ZipAddFile(nullptr, "a", "b"), kZipBadArgs);
  EXPECT_EQ(ZipCreateMemory(nullptr, 0), nullptr);
  zip = ZipCreateFile((dir_ / "f.zip").string());
  EXPECT_EQ(ZipGetMemory(zip, &mem, &len), kZipNotMemory);
  EXPECT_EQ(mem, nullptr);
  EXPECT_EQ(ZipClose(zip), kZipOk);
}

TEST_F(ZipTest, NamesSeparatorsAndStoredExtensions) {
  struct Case {
    const char* given;
    const char* stored;
    const char* method;
  };
  const Case cases[] = {
      {"data\\log.txt", "data/log.txt", "8"}, {"A.ZIP", "A.ZIP", "0"},       {"b.Gz", "b.Gz", "0"},
      {"c.tgz", "c.tgz", "0"},                {"x.gz.bak", "x.gz.bak", "8"}, {"README", "README", "8"},
      {"x.tar", "x.tar", "8"},                {".zip", ".zip", "0"},         {"dir.z\\file", "dir.z/file", "8"},
  };
  fs::path archive = dir_ / "names.zip";
  fs::path content = dir_ / "content.txt";
  Bytes data = Text("some text some text some text\n");
  WriteFile(content, data);
  ZipHandle* zip = ZipCreateFile(archive.string());
  Manifest m;
  for (const Case& c : cases) {
    EXPECT_EQ(ZipAddBuffer(zip, c.given, data.data(), static_cast<uint32_t>(data.size())), kZipOk) << c.given;
    m[c.stored] = content.string();
  }
  EXPECT_EQ(ZipAddFolder(zip, "logs"), kZipOk);
  EXPECT_EQ(ZipAddFolder(zip, "more\\"), kZipOk);
  m["logs/"] = m["more/"] = "";
  // Empty names and names the format cannot hold are refused.
  EXPECT_EQ(ZipAddBuffer(zip, "", "x", 1), kZipBadArgs);
  EXPECT_EQ(ZipAddBuffer(zip, std::string(70000, 'n'), "x", 1), kZipBadArgs);
  EXPECT_EQ(ZipAddBuffer(zip, "nul.txt", nullptr, 1), kZipBadArgs);
  ASSERT_EQ(ZipClose(zip), kZipOk);
  auto infos = Check(archive, m);
  for (const Case& c : cases) EXPECT_EQ(infos[c.stored].method, c.method) << c.given;
  EXPECT_EQ(infos["logs/"].attributes, "0x41c00010");
}

// The classic format addresses 4 GiB and 65,535 entries; the writer refuses what passes that and
// leaves a sound archive of the entries before. The limits are lowered so nothing big is written.
TEST_F(ZipTest, ArchivesBeyondTheFormatLimitsAreRefused) {
  Bytes text = deflate_corpus::LogText(4000);
  fs::path content = dir_ / "c.txt";
  WriteFile(content, text);

  ZipSetLimits(0xFFFFFFFFull, 3);
  fs::path archive = dir_ / "entries.zip";
  ZipHandle* zip = ZipCreateFile(archive.string());
  for (const char* n : {"1.txt", "2.txt", "3.txt"}) ASSERT_EQ(ZipAddFile(zip, n, content.string()), kZipOk);
  EXPECT_EQ(ZipAddFile(zip, "4.txt", content.string()), kZipTooLarge);
  char text1[128];
  ZipResultText(1, text1, sizeof text1);
  EXPECT_STRNE(text1, "unknown zip result code");
  ASSERT_EQ(ZipClose(zip), kZipOk);
  Check(archive, {{"1.txt", content.string()}, {"2.txt", content.string()}, {"3.txt", content.string()}});

  // Sizes: an entry whose data (read from a stream of unknown size) passes the limit, and an
  // archive whose next entry would start beyond it.
  ZipSetLimits(6000, 0xFFFF);
  Bytes random = deflate_corpus::Random(7000);
  int src[2];
  ASSERT_EQ(pipe(src), 0);
  std::thread feeder([&] {
    EXPECT_EQ(write(src[1], random.data(), random.size()), static_cast<ssize_t>(random.size()));
    close(src[1]);
  });
  archive = dir_ / "bytes.zip";
  zip = ZipCreateFile(archive.string());
  ASSERT_EQ(ZipAddFile(zip, "a.txt", content.string()), kZipOk);
  EXPECT_EQ(ZipAddHandle(zip, "big.bin", src[0]), kZipTooLarge);
  feeder.join();
  close(src[0]);
  ASSERT_EQ(ZipAddFile(zip, "b.txt", content.string()), kZipOk);
  ZipResult r = kZipOk;
  int added = 0;
  while ((r = ZipAddFile(zip, "more" + std::to_string(added) + ".txt", content.string())) == kZipOk) ++added;
  EXPECT_EQ(r, kZipTooLarge);
  ASSERT_EQ(ZipClose(zip), kZipOk);
  Manifest m = {{"a.txt", content.string()}, {"b.txt", content.string()}};
  for (int i = 0; i < added; ++i) m["more" + std::to_string(i) + ".txt"] = content.string();
  Check(archive, m);
  EXPECT_LE(fs::file_size(archive), 6000u + 22 + 60 * m.size());
  ZipResetLimits();

  // A sparse file of 5 GiB is refused at once, with the real limits.
  fs::path huge = dir_ / "huge.bin";
  {
    int fd = open(huge.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 5ll << 30), 0);
    close(fd);
  }
  archive = dir_ / "huge.zip";
  zip = ZipCreateFile(archive.string());
  ASSERT_EQ(ZipAddFile(zip, "small.txt", content.string()), kZipOk);
  EXPECT_EQ(ZipAddFile(zip, "huge.bin", huge.string()), kZipTooLarge);
  ASSERT_EQ(ZipClose(zip), kZipOk);
  Check(archive, {{"small.txt", content.string()}});
}

TEST_F(ZipTest, FailuresGiveResultCodesAndKeepEarlierEntries) {
  fs::path content = dir_ / "c.txt";
  WriteFile(content, Text("content content content\n"));
  fs::path archive = dir_ / "fail.zip";
  ZipHandle* zip = ZipCreateFile(archive.string());
  ASSERT_EQ(ZipAddFile(zip, "c.txt", content.string()), kZipOk);
  EXPECT_EQ(ZipAddFile(zip, "missing.txt", (dir_ / "missing.txt").string()), kZipNoFile);
  EXPECT_EQ(ZipAddFile(zip, "dir", dir_.string()), kZipNoFile);
  // A descriptor whose reads fail (a directory) is an error, not a short entry.
  int dfd = open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
  EXPECT_EQ(ZipAddHandle(zip, "dirdata.txt", dfd), kZipReadError);
  close(dfd);
  EXPECT_EQ(ZipAddHandle(zip, "bad.txt", -1), kZipBadArgs);
  EXPECT_EQ(ZipAddEx(zip, "kind.txt", "x", 1, 9), kZipBadArgs);
  ASSERT_EQ(ZipAddFile(zip, "d.txt", content.string()), kZipOk);
  ASSERT_EQ(ZipClose(zip), kZipOk);
  Check(archive, {{"c.txt", content.string()}, {"d.txt", content.string()}});

  // No archive in a missing folder.
  EXPECT_EQ(ZipCreateFile((dir_ / "no" / "such.zip").string()), nullptr);
  char buf[64];
  EXPECT_EQ(ZipResultText(1, buf, sizeof buf), std::strlen("Couldn't create/open file"));
  EXPECT_STREQ(buf, "Couldn't create/open file");

  // A full disk: the add reports the write error.
  int full = open("/dev/full", O_WRONLY);
  if (full >= 0) {
    zip = ZipCreateHandle(full);
    ASSERT_NE(zip, nullptr);
    EXPECT_EQ(ZipAddFile(zip, "c.txt", content.string()), kZipWriteError);
    EXPECT_EQ(ZipClose(zip), kZipWriteError);
    close(full);
  }
}

TEST_F(ZipTest, ResultTexts) {
  ZipHandle* zip = ZipCreateMemory(nullptr, 4096);
  ASSERT_EQ(ZipClose(zip), kZipOk);
  char buf[16];
  EXPECT_EQ(ZipResultText(1, buf, 8), 7u);
  EXPECT_STREQ(buf, "Success");
  EXPECT_EQ(ZipResultText(1, buf, 5), 7u);
  EXPECT_STREQ(buf, "Succ");
  EXPECT_EQ(ZipResultText(1, nullptr, 0), 7u);
  const std::pair<ZipResult, const char*> texts[] = {
      {kZipNoDuplicate, "Culdn't duplicate handle"},
      {kZipMemoryFull, "Caller: not enough space allocated for memory zipfile"},
      {kZipSeekFailed, "Zip-bug: trying to seek the unseekable"},
      {0x12345, "unknown zip result code"},
  };
  for (const auto& [code, text] : texts) {
    char big[128];
    EXPECT_EQ(ZipResultText(code, big, sizeof big), std::strlen(text));
    EXPECT_STREQ(big, text);
  }
  EXPECT_EQ(ZipCrc32(0, "123456789", 9), 0xCBF43926u);
  EXPECT_EQ(ZipCrc32(ZipCrc32(0, "12345", 5), "6789", 4), 0xCBF43926u);
  EXPECT_EQ(ZipCrc32(0, nullptr, 4), 0u);
}

}  // namespace
