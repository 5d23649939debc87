// Test helpers of the application layer: an own temporary folder, file texts, Python's INI reader and another
// program holding the device database.
#pragma once
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "support/tests/env_guard.h"

extern char** environ;

// A fresh folder below $TMPDIR (or /tmp), removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/dolv-appdata-test-XXXXXX";
    char* made = mkdtemp(templ.data());
    if (made) path_ = made;
  }
  ~TempDir() {
    if (path_.empty()) return;
    // Restore write permission on the folders a test locked, so the removal succeeds. Only real folders: a link
    // (to a file or folder anywhere, /etc/passwd included) is removed as a link, and its target never touched.
    namespace fs = std::filesystem;
    auto unlock = [](const fs::path& p) {
      std::error_code ec;
      if (fs::symlink_status(p, ec).type() == fs::file_type::directory)
        fs::permissions(p, fs::perms::owner_all, fs::perm_options::add, ec);
    };
    unlock(path_);
    std::error_code walk;
    fs::recursive_directory_iterator it(path_, fs::directory_options::skip_permission_denied, walk), end;
    for (; !walk && it != end; it.increment(walk)) unlock(it->path());
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Output and exit status of a shell command line (tests quote their own arguments).
inline std::string RunCapture(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int st = pclose(p);
  if (status) *status = st;
  return out;
}

// A text as one argument of a shell command line.
inline std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Output of the sqlite3 tool for one statement on the database file, without the final line end; fails the
// test when the tool does.
inline std::string Sql(const std::string& db, const std::string& statement) {
  int status = 0;
  std::string out =
      RunCapture("sqlite3 -batch -bail " + ShellQuote(db) + " " + ShellQuote(statement) + " 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The file as Python's configparser reads it: "section/key" -> value. Fails the test when it does not parse.
inline std::map<std::string, std::string> PythonIni(const std::string& path) {
  std::map<std::string, std::string> values;
  int status = 0;
  const std::string out = RunCapture(std::string("/usr/bin/python3 '") + DOLV_SOURCE_DIR + "/app/tests/ini_read.py' '" +
                                     path + "'", &status);
  EXPECT_EQ(status, 0) << out;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t a = line.find('\t');
    const size_t b = line.find('\t', a + 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    values[line.substr(0, a) + "/" + line.substr(a + 1, b - a - 1)] = line.substr(b + 1);
  }
  return values;
}

// Another program holding the database file locked: the sqlite3 tool in a transaction begun with BEGIN
// EXCLUSIVE, started here and ended by its pid (at the latest by the destructor).
class SqliteLock {
 public:
  explicit SqliteLock(const std::string& db) {
    int in[2];
    if (::pipe(in) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string tool = "sqlite3", batch = "-batch", file = db;
    char* argv[] = {tool.data(), batch.data(), file.data(), nullptr};
    if (posix_spawnp(&pid_, "sqlite3", &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    input_ = in[1];
    if (pid_ < 0) return;
    // The tool waits for the moments in which the check below reads the file.
    const std::string begin = ".timeout 30000\nBEGIN EXCLUSIVE;\nSELECT count(*) FROM sqlite_master;\n";
    if (::write(input_, begin.data(), begin.size()) != ssize_t(begin.size())) return;
    // Held once a reader of ours is refused at once; a busy machine may take a while to start the tool.
    for (int i = 0; i < 3000 && !held_; ++i) {
      held_ = Refused(db);
      int status = 0;
      if (!held_ && ::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;  // the tool ended: nothing holds the file
        return;
      }
      if (!held_) ::usleep(10000);
    }
  }
  ~SqliteLock() { End(); }
  SqliteLock(const SqliteLock&) = delete;
  SqliteLock& operator=(const SqliteLock&) = delete;

  bool Held() const { return held_; }
  void End() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    held_ = false;
  }

 private:
  static bool Refused(const std::string& db) {
    sqlite3* c = nullptr;
    bool refused = false;
    if (sqlite3_open_v2(db.c_str(), &c, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK)
      refused = sqlite3_exec(c, "select count(*) from sqlite_master;", nullptr, nullptr, nullptr) == SQLITE_BUSY;
    sqlite3_close(c);
    return refused;
  }
  pid_t pid_ = -1;
  int input_ = -1;
  bool held_ = false;
};

