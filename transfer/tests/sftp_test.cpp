// The SFTP binding and host session against a real SFTP server on 127.0.0.1 (asyncssh, password login, a
// throw-away host key) serving a folder shaped like an adapter's log folder.
#include <pwd.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>

#include "app/string_table.h"
#include "res/string_ids.h"
#include "support/registry.h"
#include "transfer/connection_context.h"
#include "transfer/progress_dialog.h"
#include "transfer/sftp_session.h"
#include "transfer/tests/transfer_test_env.h"

namespace {

using namespace dolv;
namespace fs = std::filesystem;

// Each test gets a temporary folder tree, an empty host key store and a peer that is configured
// but not yet running. A test adjusts options_, starts the peer and only then makes its session,
// because the session takes the port from the running peer. CSftpSession is tested for the host
// key check, login, listing and download; TTGPuttySFTP, the lower layer, is driven directly for
// uploads, folder changes, attributes and key files. The local and served trees are both on this
// disk, so results are checked by reading the files rather than by asking the server again.
constexpr char kLogDir[] = "/var/log/dolv";
// 3,145,745 bytes. This is above the 1 << 20 that the split downloads set as parallelFrom, so the
// file counts as large there, and being odd it does not end on a block boundary.
constexpr size_t kBigSize = 3 * 1024 * 1024 + 17;

// The same length and seed give the same bytes each time, so a test can build the expected content
// again instead of keeping it. Each generator value is cut to its low eight bits, so the data
// holds zero bytes and line ends too.
std::string Bytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = char(gen());
  return s;
}

// Stored fingerprints have colons between the hex pairs while the peer announces plain hex:
// "00:11:22" becomes "001122" before the two are compared.
std::string NoColons(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), ':'), s.end());
  return s;
}

// Fixture that builds the served tree, the local target folder and the private key store afresh
// for each test. It leaves starting the peer to the test, since the options must be final before
// Start turns them into arguments.
class SftpSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQtApp();
    // Points the registry at this test's folder before any session exists, so that keys stored by
    // one test are not found by another.
    registry_ = std::make_unique<EnvGuard>("DOLV_REGISTRY_DIR", dir_.file("registry").c_str());
    root_ = dir_.file("root");
    const std::string logs = root_ + kLogDir;
    fs::create_directories(logs + "/archive");
    fs::create_directories(root_ + "/empty");
    fs::create_directories(root_ + "/etc/vududiv");
    WriteText(logs + "/dolv0001.log", Bytes(1000, 1));
    WriteText(logs + "/dolv0002.log", Bytes(20000, 2));
    WriteText(logs + "/big.dat", Bytes(kBigSize, 3));
    WriteText(logs + "/archive/old.log", Bytes(500, 4));
    // The target is relative and so resolves inside the log folder. The link leads to a regular
    // file, yet the listing test expects it not to be offered as one.
    fs::create_symlink("dolv0001.log", logs + "/current.log");
    WriteText(root_ + "/etc/vududiv/dolv.ini", "[User]\n");
    options_.root = root_;
    options_.keyFile = dir_.file("hostkey");
    local_ = dir_.file("local");
    fs::create_directories(local_);
  }

  // Returns a session that is opened but not connected, so a test can still set flags or a
  // time-out. Port 0 stands for the running peer's port, which is read now: call this after
  // peer_.Start. The check is an EXPECT because an ASSERT cannot be used in a function that
  // returns a value.
  std::unique_ptr<CSftpSession> Session(const std::string& password = "secret", int port = 0) {
    auto s = std::make_unique<CSftpSession>("./", "127.0.0.1", port ? port : peer_.port, "admin", password);
    EXPECT_EQ(s->Open(), 1);
    return s;
  }
  std::unique_ptr<CSftpSession> Connected() {
    auto s = Session();
    EXPECT_EQ(s->Connect(), kSftpConnected) << s->lastError;
    return s;
  }
  // The stored key of this test's server; empty when none.
  std::string Stored() {
    qwin::CQRegKey key;
    std::string v;
    // After DeleteKey there is no key to open, so v stays empty; this is how "nothing stored" is
    // told from a stored key.
    if (key.Open(qwin::RegHive::CurrentUser, kHostKeyStoreKey)) key.QueryString(HostName(), v);
    return v;
  }
  // Plants a value as if an earlier connection had kept it. A failing ASSERT here leaves only this
  // helper, not the test that called it.
  void Store(const std::string& value) {
    qwin::CQRegKey key;
    ASSERT_TRUE(key.Create(qwin::RegHive::CurrentUser, kHostKeyStoreKey));
    ASSERT_TRUE(key.SetString(HostName(), value));
  }
  // The name a key is stored under includes the port, so a peer restarted on another free port
  // counts as an unknown host until Store is called again.
  std::string HostName() const { return "127.0.0.1:" + std::to_string(peer_.port); }
  // Moves the listing cursor to the named entry.
  static bool Seek(CSftpSession& s, const std::string& name) {
    // Lists the folder anew on each call, so it works wherever the cursor stood. On success the
    // cursor stays on the entry; when the name is missing it ends past the last one.
    EXPECT_EQ(s.ListDirectory(kLogDir), 1) << s.lastError;
    for (; s.HasMoreEntries(); s.MoveNext())
      if (s.GetCurrentName() == name) return true;
    return false;
  }

  // Members are destroyed in reverse order, so peer_ goes before the folder it serves and the
  // registry setting before the folder it points to.
  TempDir dir_;
  std::unique_ptr<EnvGuard> registry_;
  std::string root_, local_;
  PeerOptions options_;
  SftpPeer peer_;
};

TEST_F(SftpSessionTest, HostKeyIsTrustedOnFirstUseAndCheckedAfterwards) {
  ASSERT_TRUE(peer_.Start(options_)) << peer_.failure;
  // The values double as indexes into values[] below: None is 0 (the empty string), Same 1,
  // SameUpper 2 and Other 3. Keep both in the same order.
  enum Before { None, Same, SameUpper, Other };
  struct Case {
    int a, b;
    Before before;
    int result;
    Before after;
  };
  const Case cases[] = {
      {0, 0, None, kSftpConnected, Same},         // first connection stores the key
      {0, 0, Same, kSftpConnected, Same},         // the known key is accepted
      {0, 0, SameUpper, kSftpConnected, SameUpper},  // hex digits match whatever their case
      {0, 0, Other, kSftpHostKeyMismatch, Other},    // a changed key is refused and the stored one kept
      {1, 0, Other, kSftpConnected, Same},        // first flag: any key, and it is stored
      {0, 1, None, kSftpConnected, None},         // second flag: any key, nothing stored
      {0, 1, Other, kSftpConnected, Other},
  };
  const std::string other = "00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee:ff:00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee:ff";
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << c.b << " before " << c.before);
    qwin::CQRegKey::DeleteKey(qwin::RegHive::CurrentUser, kHostKeyStoreKey);
    // The session is opened before the store gets its value for this case. The expected results
    // therefore also require that the stored key is read during Connect, not earlier.
    auto s = Session();
    std::string fp;
    s->fingerprintA = c.a;
    s->fingerprintB = c.b;
    // What the server's key looks like in the store, learnt from a first connection with both flags clear.
    {
      auto probe = Session();
      ASSERT_EQ(probe->Connect(), kSftpConnected) << probe->lastError;
      fp = Stored();
      // The probe has just stored the key itself. Without this deletion the None cases would start
      // with a known key, and the case {0, 1, None} could not show that nothing is written.
      qwin::CQRegKey::DeleteKey(qwin::RegHive::CurrentUser, kHostKeyStoreKey);
    }
    ASSERT_EQ(NoColons(fp), peer_.fingerprintHex);
    QString upper = QString::fromStdString(fp).toUpper();
    // Built inside the loop because fp is known only after the probe. The upper-case entry must
    // come back unchanged, so a match does not rewrite the stored text.
    const std::string values[] = {"", fp, upper.toStdString(), other};
    if (c.before != None) Store(values[c.before]);
    EXPECT_EQ(s->Connect(), c.result) << s->lastError;
    EXPECT_EQ(Stored(), values[c.after]);
    if (c.result == kSftpHostKeyMismatch) {
      EXPECT_EQ(s->hostKeyStatus, kSftpHostKeyMismatch);
      EXPECT_EQ(s->oldFingerprint, other);
      EXPECT_EQ(s->newFingerprint, fp);
      EXPECT_EQ(s->LastFailure(), SftpFailure::HostKey);
    } else {
      EXPECT_EQ(s->hostKeyStatus, 1);
    }
  }
  // A first key that the store cannot take (its lock is a folder) is not trusted, and the user learns where it
  // belongs.
  qwin::CQRegKey::DeleteKey(qwin::RegHive::CurrentUser, kHostKeyStoreKey);
  const std::string store = qwin::RegHiveFile(qwin::RegHive::CurrentUser);
  // The earlier connections may have left a lock file under this name, and create_directory cannot
  // make a folder where a file exists.
  std::filesystem::remove(store + ".lock");
  ASSERT_TRUE(std::filesystem::create_directory(store + ".lock"));
  auto s = Session();
  EXPECT_EQ(s->Connect(), kSftpConnectFailed);
  EXPECT_EQ(s->lastError, dolv::FormatString(IDS_HOST_KEY_NOT_KEPT, "127.0.0.1", store));
  EXPECT_EQ(Stored(), "");
  std::filesystem::remove(store + ".lock");
}

TEST_F(SftpSessionTest, ServerWithANewKeyOnTheSameAddressIsRefused) {
  ASSERT_TRUE(peer_.Start(options_)) << peer_.failure;
  // The temporary session is destroyed at the end of this statement, so its connection is gone
  // before the peer is stopped.
  EXPECT_EQ(Session()->Connect(), kSftpConnected);
  const std::string known = Stored();
  ASSERT_FALSE(known.empty());
  peer_.Stop();
  // The same server with a new key; its address is stored as the old one's, since the old port may be taken by
  // another test meanwhile.
  options_.keyFile = dir_.file("otherkey");
  // A key file that does not exist yet makes the peer create a new key. From here on HostName()
  // follows the port of this second start.
  ASSERT_TRUE(peer_.Start(options_)) << peer_.failure;
  Store(known);
  auto s = Session();
  EXPECT_EQ(s->Connect(), kSftpHostKeyMismatch);
  EXPECT_EQ(s->oldFingerprint, known);
  EXPECT_EQ(NoColons(s->newFingerprint), peer_.fingerprintHex);
  EXPECT_EQ(Stored(), known);
}

TEST_F(SftpSessionTest, LoginByEitherPasswordMethodAndItsRefusal) {
  struct Case {
    bool kbdint;
    const char* password;
    int result;
    SftpFailure failure;
  };
  const Case cases[] = {
      {false, "secret", kSftpConnected, SftpFailure::None},
      {false, "wrong", kSftpConnectFailed, SftpFailure::Auth},
      {true, "secret", kSftpConnected, SftpFailure::None},
      {true, "wrong", kSftpConnectFailed, SftpFailure::Auth},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kbdint " << c.kbdint << " password " << c.password);
    options_.kbdint = c.kbdint;
    // The peer reads its options only at start, so each case needs its own run to switch between
    // plain password and keyboard-interactive login.
    ASSERT_TRUE(peer_.Start(options_)) << peer_.failure;
    auto s = Session(c.password);
    EXPECT_EQ(s->Connect(), c.result) << s->lastError;
    EXPECT_EQ(s->LastFailure(), c.failure);
    if (c.result == kSftpConnected) {
      EXPECT_EQ(s->ListDirectory(kLogDir), 1) << s->lastError;
    } else {
      EXPECT_NE(s->lastError.find("connect: Error"), std::string::npos) << s->lastError;
      EXPECT_EQ(s->ListDirectory(kLogDir), 0);  // nothing is open after a refused login
    }
    // The session is dropped while the server is still running; the next round then begins with
    // neither.
    s.reset();
    peer_.Stop();
  }
}

TEST_F(SftpSessionTest, UnreachableServerIsAConnectFailure) {
  const HeldClosedPort nobody;
  // A port of 0 would make Session() fall back to the peer's port, so this check keeps the test
  // aimed at the closed one.
  ASSERT_GT(nobody.port, 0);
  auto gone = Session("secret", nobody.port);
  EXPECT_EQ(gone->Connect(), kSftpConnectFailed);
  EXPECT_EQ(gone->LastFailure(), SftpFailure::Connect);
  EXPECT_NE(gone->lastError.find("Unable to connect"), std::string::npos) << gone->lastError;
}

TEST_F(SftpSessionTest, ListingOffersOnlyRegularFilesAndStartsAfreshEachTime) {
  ASSERT_TRUE(peer_.Start(options_)) << peer_.failure;
  auto s = Connected();
  // Read first and then abandoned without moving the cursor: its dolv.ini would show up in the map
  // below if the next listing added to the old one.
  ASSERT_EQ(s->ListDirectory("/etc/vududiv"), 1);
  ASSERT_EQ(s->ListDirectory(kLogDir), 1);
  std::map<std::string, uint64_t> files;
  std::vector<std::string> others;
  for (; s->HasMoreEntries(); s->MoveNext()) {
    if (s->IsCurrentFile()) files[s->GetCurrentName()] = s->GetCurrentLength();
    else if (!s->IsDotsEntry()) others.push_back(s->GetCurrentName());
  }
  const std::map<std::string, uint64_t> want = {{"big.dat", kBigSize}, {"dolv0001.log", 1000}, {"dolv0002.log", 20000}};
  EXPECT_EQ(files, want);  // nothing of /etc/vududiv is left over
  // The order of entries is up to the server, so names are sorted before they are compared.
  std::sort(others.begin(), others.end());
  EXPECT_EQ(others, (std::vector<std::string>{"archive", "current.log"}));
  // Past the end the cursor reports nothing.
  EXPECT_FALSE(s->MoveNext());
  EXPECT_EQ(s->GetCurrentName(), "");
  EXPECT_EQ(s->GetCurrentLength(), 0u);
  EXPECT_TRUE(s->IsDotsEntry());

  ASSERT_EQ(s->ListDirectory("/empty"), 1);
  for (; s->HasMoreEntries(); s->MoveNext()) EXPECT_TRUE(s->IsDotsEntry()) << s->GetCurrentName();
  EXPECT_EQ(s->ListDirectory("/missing"), 0);
  EXPECT_NE(s->lastError.find("ls: Error"), std::string::npos) << s->lastError;
}

TEST_F(SftpSessionTest, HostileNamesNeverBecomeLocalPaths) {
  options_.hostile = true;
  ASSERT_TRUE(peer_.Start(options_)) << peer_.failure;
  auto s = Connected();
  ASSERT_EQ(s->ListDirectory(kLogDir), 1);
  std::vector<std::string> names, files;
  for (; s->HasMoreEntries(); s->MoveNext()) {
    names.push_back(s->GetCurrentName());
    if (s->IsCurrentFile()) files.push_back(s->GetCurrentName());
  }
  std::sort(names.begin(), names.end());
  std::sort(files.begin(), files.end());
  // The server's second ".." (claiming to be a file) stays a dots entry, which no caller fetches.
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "..", "archive", "big.dat", "current.log", "dolv0001.log",
                                             "dolv0002.log"}));
  EXPECT_EQ(files, (std::vector<std::string>{"big.dat", "dolv0001.log", "dolv0002.log"}));

  struct Case {
    std::string name;
    bool safe;
  };
  // Only the exact names "." and ".." are refused, so "..x.log" passes. The explicit length 5
  // keeps the zero byte in the name, which a plain literal would lose, leaving "nul". A work name
  // is refused only with its number and suffix: ".dolv.ini.dolvtmp-42-aB3xYz" is,
  // ".dolv.ini.dolvtmp" is not.
  const Case cases[] = {{"dolv0001.log", true}, {"..x.log", true}, {"../escape.log", false},
                        {"/tmp/abs.log", false}, {"sub/inner.log", false}, {"back\\slash.log", false},
                        {"new\nline.log", false}, {"..", false}, {".", false}, {"", false},
                        {std::string("nul\0x", 5), false}, {std::string(256, 'a'), false},
                        {".dolv.ini.dolvtmp-42-aB3xYz", false}, {".dolv.ini.dolvtmp", true}};
  for (const Case& c : cases) {
    std::string path = "unchanged";
    EXPECT_EQ(SafeLocalPath("/data/dev", c.name, &path), c.safe) << c.name;
    // A refused name must leave the output as it was, so a caller that ignored the result would
    // not get a half-built path.
    EXPECT_EQ(path, c.safe ? "/data/dev/" + c.name : "unchanged");
  }
}

TEST_F(SftpSessionTest, FetchReportsProgressAndLeavesOnlyCompleteFiles) {
  enum Action { Finish, Cancel, CancelAtEnd, KillServer, StallServer };
  struct Case {
    const char* what;
    Action action;
    bool oldFileThere;
    int result;
    SftpFailure failure;
    bool split = false;   // the file counts as large: its upper half comes over a second connection
    bool single = false;  // the server takes one connection at a time
  };
  const Case cases[] = {
      {"whole file", Finish, true, 1, SftpFailure::None},
      {"cancelled", Cancel, false, 2, SftpFailure::Cancelled},
      {"cancelled over an older copy", Cancel, true, 2, SftpFailure::Cancelled},
      // Nothing has taken the file's place yet when the last bytes are reported: a cancel then still counts.
      {"cancelled as the last bytes arrive", CancelAtEnd, true, 2, SftpFailure::Cancelled},
      {"server gone", KillServer, true, 2, SftpFailure::Transfer},
      {"server stops answering", StallServer, false, 2, SftpFailure::Transfer},
      {"large file over two connections", Finish, true, 1, SftpFailure::None, true},
      {"large file, the server takes one connection", Finish, false, 1, SftpFailure::None, true, true},
      {"large file cancelled", Cancel, true, 2, SftpFailure::Cancelled, true},
      {"large file cancelled as the last bytes arrive", CancelAtEnd, true, 2, SftpFailure::Cancelled, true},
      {"large file, server gone", KillServer, true, 2, SftpFailure::Transfer, true},
      {"large file, server stops answering", StallServer, true, 2, SftpFailure::Transfer, true},
  };
  const std::string want = ReadText(root_ + kLogDir + "/big.dat");
  // A server that goes away or falls silent does so long before the end of this one: more than the read
  // requests in flight and the socket buffers hold.
  std::string huge(40 << 20, '\0');
  // A cheap pattern for 41,943,040 bytes. Its content is never compared, because huge.dat is used
  // only in rounds that must fail.
  for (size_t i = 0; i < huge.size(); ++i) huge[i] = char(i * 131 >> 7);
  WriteText(root_ + kLogDir + "/huge.dat", huge);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool interrupted = c.action == KillServer || c.action == StallServer;
    const std::string name = interrupted ? "huge.dat" : "big.dat";
    options_.single = c.single;
    ASSERT_TRUE(peer_.Start(options_)) << peer_.failure;
    auto s = Session();
    // 1,048,576 is below the size of both files, so either one is split. It has to be set before
    // the transfer starts.
    if (c.split) s->parallelFrom = 1 << 20;
    ASSERT_EQ(s->Open(), 1);
    ASSERT_EQ(s->Connect(), kSftpConnected) << s->lastError;
    ASSERT_TRUE(Seek(*s, name));
    // Lowered only now, so that login and listing still run with the session's default time-out
    // and just the stall is cut short.
    if (c.action == StallServer) s->timeoutMs = kStallTimeoutMs;
    const std::string target = local_ + "/" + name;
    fs::remove(target);
    if (c.oldFileThere) WriteText(target, "older copy");
    ConnectionContext context;
    auto* window = new RecordingProgress;
    context.progress = window;
    window->onReport = [&](int64_t position) {
      // The first report comes at position 0, before any data. Skipping it makes the cancel, kill
      // or pause happen with part of the file already transferred.
      if (position == 0) return;
      if (c.action == Cancel || (c.action == CancelAtEnd && position == int64_t(kBigSize))) context.cancel = 1;
      if (c.action == KillServer) peer_.Kill();
      if (c.action == StallServer && position > 0) peer_.Pause();
    };
    EXPECT_EQ(s->GetFile(&context, target, std::string(kLogDir) + "/" + name), c.result) << s->lastError;
    EXPECT_EQ(s->LastFailure(), c.failure);
    EXPECT_TRUE(PartialFiles(local_).empty());
    if (c.result == 1) {
      EXPECT_EQ(ReadText(target), want);
      const auto& r = window->reports;
      // At least three reports: one at 0, one when the last byte has arrived and a closing one,
      // the last two both at 3,145,745. With two connections the positions must still add up to
      // one rising count, which the loop below checks.
      ASSERT_GE(r.size(), 3u);
      EXPECT_EQ(r.front().position, 0);
      EXPECT_EQ(r.back().position, int64_t(kBigSize));
      EXPECT_EQ(r[r.size() - 2].position, int64_t(kBigSize)) << "the progress counts every byte once";
      for (size_t i = 0; i < r.size(); ++i) {
        EXPECT_EQ(r[i].total, int64_t(kBigSize));
        if (i) {
          EXPECT_GE(r[i].position, r[i - 1].position);
        }
      }
    } else {
      // A failed or cancelled fetch must neither create the target nor touch an older copy, so the
      // target exists exactly when it did before.
      EXPECT_EQ(fs::exists(target), c.oldFileThere);
      if (c.oldFileThere) {
        EXPECT_EQ(ReadText(target), "older copy");
      }
    }
    if (c.action == Cancel || c.action == CancelAtEnd) {
      // A cancelled copy leaves the connection usable.
      context.cancel = 0;
      // Left in place, the callback of a Cancel round would set the flag again at the first bytes
      // of this second file.
      window->onReport = nullptr;
      ASSERT_TRUE(Seek(*s, "dolv0002.log"));
      EXPECT_EQ(s->GetFile(&context, local_ + "/dolv0002.log", std::string(kLogDir) + "/dolv0002.log"), 1)
          << s->lastError;
      EXPECT_EQ(ReadText(local_ + "/dolv0002.log"), ReadText(root_ + kLogDir + "/dolv0002.log"));
    }
    window->DestroyWindow();
    s.reset();
    // Undoes the pause of a StallServer round before the server is told to stop; the other rounds
    // pass through here too.
    peer_.Resume();
    peer_.Stop();
  }
  options_.single = false;
}

TEST_F(SftpSessionTest, FetchWithoutContextAndOfAMissingFile) {
  ASSERT_TRUE(peer_.Start(options_)) << peer_.failure;
  auto s = Connected();
  EXPECT_EQ(s->GetFile(nullptr, local_ + "/a.log", std::string(kLogDir) + "/dolv0001.log"), 1) << s->lastError;
  EXPECT_EQ(ReadText(local_ + "/a.log"), ReadText(root_ + kLogDir + "/dolv0001.log"));
  // A failed transfer gives 2, the same as a cancelled one, while a session that was never opened
  // gives 0 below. LastFailure is what tells failure and cancel apart.
  EXPECT_EQ(s->GetFile(nullptr, local_ + "/b.log", std::string(kLogDir) + "/nothing.log"), 2);
  EXPECT_FALSE(fs::exists(local_ + "/b.log"));
  EXPECT_TRUE(PartialFiles(local_).empty());
  EXPECT_NE(s->lastError.find("no such file"), std::string::npos) << s->lastError;
  // A session never opened does nothing.
  CSftpSession closed("./", "127.0.0.1", peer_.port, "admin", "secret");
  // The object is built directly because Session() would have called Open. The peer is running, so
  // these zeros come from the session's own state and not from an unreachable server.
  EXPECT_EQ(closed.Connect(), 0);
  EXPECT_EQ(closed.ListDirectory(kLogDir), 0);
  EXPECT_EQ(closed.GetFile(nullptr, local_ + "/c.log", std::string(kLogDir) + "/dolv0001.log"), 0);
}

// The binding's own connection to this test's server: password login, the host key taken as it comes.
std::unique_ptr<TTGPuttySFTP> Binding(int port, const std::string& password = "secret") {
  // Does not connect, so the caller can still set a key file or catch the exception from
  // connect(). The key check accepts whatever it is shown, which keeps the host key store out of
  // these tests.
  auto b = std::make_unique<TTGPuttySFTP>(false);
  b->host = "127.0.0.1";
  b->port = port;
  b->user = "admin";
  b->password = password;
  b->timeoutMs = 30000;
  b->verifyHostKey = [](const std::string&, int, const std::string&, int, bool&) { return true; };
  return b;
}

// The message of the exception a call throws; empty when it throws none.
std::string Thrown(const std::function<void()>& call) {
  // Only the binding's own exception is turned into text; any other type passes through and fails
  // the test.
  try {
    call();
  } catch (const TTGPuttySFTPException& e) {
    return e.what();
  }
  return std::string();
}

TEST_F(SftpSessionTest, FoldersUploadsAndAttributesOnTheServer) {
  ASSERT_TRUE(peer_.Start(options_)) << peer_.failure;
  auto b = Binding(peer_.port);
  b->connect();
  b->mkdir("up");
  b->cd("up");
  EXPECT_EQ(b->currentFolder(), "/up");
  const std::string remote = root_ + "/up/a.log";
  const std::string data = Bytes(5 * 1024 * 1024 + 3, 9), tail = Bytes(4000, 10);
  WriteText(local_ + "/a.log", data);
  WriteText(local_ + "/tail.log", tail);
  WriteText(remote, "older remote copy");
  uint64_t reported = 0;
  // The callback gets the bytes added since the last call, not a running total, so their sum must
  // equal the file size of 5,242,883. Returning true lets the transfer go on; false cancels it.
  b->progress = [&](uint64_t bytes, bool upload) {
    EXPECT_TRUE(upload);
    reported += bytes;
    return true;
  };
  // A whole upload replaces the older file; a cancelled one leaves it as it was; neither leaves a partial file.
  b->putfile(local_ + "/a.log", "a.log", false);
  EXPECT_EQ(ReadText(remote), data);
  EXPECT_EQ(reported, data.size());
  b->progress = [](uint64_t, bool) { return false; };
  EXPECT_NE(Thrown([&] { b->putfile(local_ + "/tail.log", "a.log", false); }).find("cancelled"), std::string::npos);
  EXPECT_EQ(b->lastFailure(), SftpFailure::Cancelled);
  EXPECT_EQ(ReadText(remote), data);
  EXPECT_TRUE(PartialFiles(root_ + "/up").empty());
  // The cancelling callback must go first, or it would stop the append that follows.
  b->progress = nullptr;
  // The last argument true appends: 4,000 bytes go behind the 5,242,883 already there, which makes
  // the 5,246,883 that getstat must report.
  b->putfile(local_ + "/tail.log", "a.log", true);
  EXPECT_EQ(ReadText(remote), data + tail);

  // Listing and attributes below the current folder.
  std::vector<std::string> names;
  b->listing = [&](const std::vector<SftpDirEntry>& batch) {
    for (const auto& e : batch) names.push_back(e.name);
    return true;
  };
  b->ls(".");
  EXPECT_NE(std::find(names.begin(), names.end(), "a.log"), names.end());
  EXPECT_EQ(b->getstat("a.log").size, data.size() + tail.size());
  b->setsize("a.log", 10);
  EXPECT_EQ(fs::file_size(remote), 10u);
  // Access time comes first and modification time second, as the two checks below show; the values
  // differ so that a swap would be noticed.
  b->settimes("a.log", 1000000000, 1200000000);
  struct stat st {};
  ASSERT_EQ(stat(remote.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1200000000);
  EXPECT_EQ(st.st_atime, 1000000000);
  b->mv("a.log", "b.log");
  EXPECT_TRUE(fs::exists(root_ + "/up/b.log"));
  b->rm("b.log");
  // Leaves the folder before removing it, so that the current folder is one that still exists. The
  // refusals below rely on it being "/".
  b->cd("..");
  EXPECT_EQ(b->currentFolder(), "/");
  b->rmdir("up");
  EXPECT_FALSE(fs::exists(root_ + "/up"));

  // Refusals: each says why, and the connection stays for the next call.
  struct Refusal {
    const char* what;
    std::function<void()> call;
    const char* says;
  };
  const Refusal refusals[] = {
      {"missing file", [&] { b->rm("missing.log"); }, "no such file"},
      {"folder that is a file", [&] { b->cd(std::string(kLogDir) + "/dolv0001.log"); }, "is no folder"},
      {"line end in a name", [&] { b->mkdir("bad\nname"); }, "Invalid remote path"},
      {"empty name", [&] { b->rm(""); }, "Invalid remote path"},
      {"upload of a missing local file", [&] { b->putfile(local_ + "/none.log", "x.log", false); }, "Unable to read"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    EXPECT_NE(Thrown(r.call).find(r.says), std::string::npos) << b->lastMessages();
    EXPECT_TRUE(b->connected());
    EXPECT_EQ(b->currentFolder(), "/");
  }
  EXPECT_FALSE(fs::exists(root_ + "/bad\nname"));
  EXPECT_FALSE(fs::exists(root_ + "/x.log"));

  // A server that stops answering costs one time-out, and the connection is given up.
  b->timeoutMs = 1000;
  peer_.Pause();
  EXPECT_FALSE(Thrown([&] { b->getstat(std::string(kLogDir) + "/dolv0001.log"); }).empty());
  EXPECT_FALSE(b->connected());
  // The peer is still paused, so this refusal must come from the binding itself, without waiting
  // for an answer.
  EXPECT_NE(Thrown([&] { b->mkdir("later"); }).find("Not connected"), std::string::npos);
  peer_.Resume();
}

// OpenSSH's own server renames onto no existing name: an upload still replaces the older file, and only once the
// new one is complete.
TEST_F(SftpSessionTest, UploadOverAnExistingFileOnOpenSsh) {
  fs::create_directories(dir_.file("sshd"));
  const std::string key = dir_.file("client_key");
  ASSERT_EQ(RunProgram({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key}), 0);
  OpenSshPeer sshd;
  ASSERT_TRUE(sshd.Start(dir_.file("sshd"), "ed25519", key + ".pub")) << sshd.failure;
  TTGPuttySFTP b(false);
  b.host = "127.0.0.1";
  b.port = sshd.port;
  // Logs in as the user running the test, who can write to the temporary folder. This server shows
  // the real file system, so the remote path is the plain local one.
  const passwd* pw = getpwuid(geteuid());
  ASSERT_NE(pw, nullptr);
  b.user = pw->pw_name;
  b.setkeyfile(key);
  b.verifyHostKey = [](const std::string&, int, const std::string&, int, bool&) { return true; };
  b.connect();
  const std::string remote = dir_.file("remote.log");
  WriteText(remote, "older");
  WriteText(local_ + "/new.log", Bytes(300000, 11));
  b.putfile(local_ + "/new.log", remote, false);
  EXPECT_EQ(ReadText(remote), Bytes(300000, 11));
  EXPECT_TRUE(PartialFiles(dir_.path()).empty());
}

TEST_F(SftpSessionTest, KeyFileLoginComesBeforeThePassword) {
  const std::string key = dir_.file("client_key");
  ASSERT_EQ(RunProgram({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key}), 0);
  const std::string other = dir_.file("other_key");
  ASSERT_EQ(RunProgram({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", other}), 0);
  // Only this public key is allowed in. A login with the other key therefore succeeds only if the
  // binding goes on to the password after the key is refused.
  options_.clientKey = key + ".pub";
  ASSERT_TRUE(peer_.Start(options_)) << peer_.failure;
  struct Case {
    const char* what;
    std::string keyFile;
    std::string password;
    bool in;
  };
  const Case cases[] = {{"the allowed key, a wrong password", key, "wrong", true},
                        {"another key, the right password", other, "secret", true},
                        {"another key, a wrong password", other, "wrong", false},
                        {"no key, a wrong password", "", "wrong", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto b = Binding(peer_.port, c.password);
    b->setkeyfile(c.keyFile);
    const std::string error = Thrown([&] { b->connect(); });
    EXPECT_EQ(b->connected(), c.in) << error;
    if (!c.in) {
      EXPECT_EQ(b->lastFailure(), SftpFailure::Auth);
    }
  }
}

// Needs no server: it calls the password callback directly, as a login that keeps being refused
// would.
TEST(SftpBinding, PasswordIsGivenThreeTimesThenRefused) {
  TTGPuttySFTP b(false);
  b.password = "pw";
  std::vector<std::string> errors;
  b.printMessage = [&](const std::string& text, bool isError) {
    if (isError) errors.push_back(text);
  };
  for (int i = 0; i < 3; ++i) {
    // Set to the opposite of what is expected, here and before the fourth call, so the test fails
    // if the callback leaves the flag alone.
    bool cancel = true;
    EXPECT_EQ(b.OnGetPassword("Password: ", cancel), "pw");
    EXPECT_FALSE(cancel);
  }
  bool cancel = false;
  EXPECT_EQ(b.OnGetPassword("Password: ", cancel), "");
  EXPECT_TRUE(cancel);
  // Exactly one message in four calls: the first three hand out the password without an error, and
  // only the refusal reports one.
  EXPECT_EQ(errors, std::vector<std::string>{"Password was rejected, or no password given."});
}

}  // namespace
