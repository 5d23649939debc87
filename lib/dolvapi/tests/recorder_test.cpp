// Recorder file "dolvrec.dat": the discharge count across re-initialisation, moves, copy failures and teardown.
#include "lib/dolvapi/src/dolvRecorder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>

#include "lib/dolvapi/src/dolvContext.h"
#include "lib/dolvapi/tests/testFiles.h"
#include "lib/dolvapi/tests/traceCapture.h"
#include "support/tests/child_process.h"

namespace fs = std::filesystem;

namespace {

class Recorder : public ::testing::Test {
 protected:
  void SetUp() override {
    work = dir.file("rwork");
    arch = dir.file("rarch");
    fs::create_directory(work);
    fs::create_directory(arch);
    ctx = DOLVCreateContext();
    ASSERT_NE(ctx, nullptr);
    setFolders(work + "\\", arch);  // one trailing separator is dropped, also a Windows one
  }
  void TearDown() override {
    if (ctx) DOLVDestroyContext(ctx);
  }
  void setFolders(const std::string& w, const std::string& a) {
    recordCONFIG& r = ctx->working.record;
    std::snprintf(r.szWorkingPath, sizeof r.szWorkingPath, "%s", w.c_str());
    std::snprintf(r.szArchivePath, sizeof r.szArchivePath, "%s", a.c_str());
  }
  // The counter word as stored: bytes 20..27 of the file (the "bcnt" data).
  static Bytes counterBytes(const std::string& path) {
    Bytes b = readAll(path);
    return b.size() >= 28 ? Bytes(b.begin() + 20, b.begin() + 28) : Bytes();
  }

  TempDir dir;
  TraceCapture trace;
  std::string work, arch;
  DOLVContext* ctx = nullptr;
};

TEST_F(Recorder, CountSurvivesReinitAndTeardown) {
  ASSERT_EQ(recInitFile(ctx), 1);
  EXPECT_EQ(ctx->dischargeCounter, 0u);
  EXPECT_EQ(ctx->recWorkingFile, work + "/dolvrec.dat");
  ASSERT_EQ(recStoreCount(ctx, 5), 1);
  EXPECT_EQ(counterBytes(work + "/dolvrec.dat"), fromHex("00000000 05000000"));

  ctx->dischargeCounter = 0;
  ASSERT_EQ(DOLVRecInit(ctx), 1);  // moved to the archive and brought back
  EXPECT_EQ(ctx->dischargeCounter, 5u);
  EXPECT_TRUE(trace.contains("recCloseFile file(" + arch + "/dolvrec.dat)\n"));
  EXPECT_EQ(counterBytes(arch + "/dolvrec.dat"), fromHex("00000000 05000000"));

  ASSERT_EQ(recStoreCount(ctx, 0x01020304), 1);
  DOLVDestroyContext(ctx);  // the teardown moves the working file into the archive
  ctx = nullptr;
  EXPECT_FALSE(fs::exists(work + "/dolvrec.dat"));
  EXPECT_EQ(counterBytes(arch + "/dolvrec.dat"), fromHex("00000000 04030201"));
}

TEST_F(Recorder, EqualFoldersMoveNothing) {
  setFolders(work, work + "/");
  ASSERT_EQ(recInitFile(ctx), 1);
  ASSERT_EQ(recStoreCount(ctx, 9), 1);
  trace.clear();
  ASSERT_EQ(DOLVRecInit(ctx), 1);
  EXPECT_EQ(ctx->dischargeCounter, 9u);
  EXPECT_FALSE(trace.contains("recCloseFile file(" + work + "/dolvrec.dat)\n"));
  EXPECT_TRUE(fs::exists(work + "/dolvrec.dat"));
}

// A copy that fails (file-size limit in a child; the tests run as root) keeps the working file and its
// count, and the older archive copy never replaces it.
TEST_F(Recorder, CopyFailureKeepsTheCount) {
  ASSERT_EQ(recInitFile(ctx), 1);
  ASSERT_EQ(recStoreCount(ctx, 5), 1);
  ASSERT_EQ(DOLVRecInit(ctx), 1);  // the archive now holds 5
  ASSERT_EQ(recStoreCount(ctx, 7), 1);
  const Bytes working = readAll(work + "/dolvrec.dat");

  EXPECT_EQ(testchild::ExitStatusUnderFileLimit(16, [&] {
              int bad = 0;
              if (recCloseFile(ctx) != 0) bad |= 1;
              ctx->dischargeCounter = 0;
              if (DOLVRecInit(ctx) != 1) bad |= 2;
              if (ctx->dischargeCounter != 7) bad |= 4;
              return bad;
            }),
            0);
  EXPECT_EQ(readAll(work + "/dolvrec.dat"), working);
  EXPECT_EQ(counterBytes(arch + "/dolvrec.dat"), fromHex("00000000 05000000"));
  EXPECT_EQ(std::distance(fs::directory_iterator(arch), fs::directory_iterator()), 1);  // no temporary copy left

  ASSERT_EQ(DOLVRecInit(ctx), 1);
  EXPECT_EQ(ctx->dischargeCounter, 7u);
  EXPECT_EQ(counterBytes(arch + "/dolvrec.dat"), fromHex("00000000 07000000"));
}

TEST(RecorderNull, NullContextIsRefused) {
  EXPECT_EQ(recInitFile(nullptr), 0);
  EXPECT_EQ(recCloseFile(nullptr), 0);
  EXPECT_EQ(recTerm(nullptr), 0);
  EXPECT_EQ(DOLVRecInit(nullptr), 0);
  EXPECT_EQ(recStoreCount(nullptr, 1), 0);
  DOLVContext* ctx = DOLVCreateContext();
  EXPECT_EQ(recStoreCount(ctx, 1), 0);  // no recorder file set up
  DOLVDestroyContext(ctx);
}

}  // namespace
