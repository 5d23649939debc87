// Benchmark: a large file downloaded over SFTP and over FTP from servers on 127.0.0.1, each against the
// reference client of its protocol on the same server and file: OpenSSH's sftp with the cipher and MAC our
// connection negotiated, and curl. Prints each rate and the lines "sftp / openssh: R" and "ftp / curl: R".
//
//   transfer_bench [--mib N] [--runs N] [--only sftp|ftp]
//
// 200 MiB and 3 runs of each client by default, taken in turns; the best run of each counts.
//
// Needs Debian's openssh-server and openssh-client (sshd runs as the current user with its own configuration and
// keys in a temporary folder), curl, and vsftpd (else the project's pyftpdlib peer serves FTP).
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "transfer/internet.h"
#include "transfer/sftp_binding.h"
#include "transfer/tests/peers.h"

namespace {

namespace fs = std::filesystem;

// Processor time of this process (all its threads) and of its ended children, in seconds.
double CpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double g_cpu = 0;     // processor time of the last timed run
std::string g_out;  // where the clients write their copies

double Seconds(const std::function<bool()>& run, int who = RUSAGE_SELF) {
  const double c0 = CpuSeconds(who);
  const auto t0 = std::chrono::steady_clock::now();
  if (!run()) return -1;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  g_cpu = CpuSeconds(who) - c0;
  return wall;
}

bool WriteRandomFile(const std::string& path, uint64_t bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::mt19937_64 random(42);
  std::vector<uint64_t> block(1 << 17);
  for (uint64_t done = 0; done < bytes; done += block.size() * 8) {
    for (auto& v : block) v = random();
    const size_t n = size_t(std::min<uint64_t>(block.size() * 8, bytes - done));
    if (std::fwrite(block.data(), 1, n, f) != n) {
      std::fclose(f);
      return false;
    }
  }
  return std::fclose(f) == 0;
}

uint64_t FileSize(const std::string& path) {
  std::error_code ec;
  const uintmax_t n = fs::file_size(path, ec);
  return ec ? 0 : uint64_t(n);
}

// The best of the runs of both clients, taken in turns so that both meet the same machine load.
struct Pair {
  double ours = 0;
  double theirs = 0;
  double oursCpu = 0;  // processor seconds of the best runs
  double theirsCpu = 0;
};

Pair BestOf(int runs, const std::function<double()>& ours, const std::function<double()>& theirs) {
  Pair best{1e30, 1e30, 0, 0};
  for (int i = 0; i < runs; ++i) {
    const double a = ours();
    const double aCpu = g_cpu;
    const double b = theirs();
    if (a < 0 || b < 0) return Pair{-1, -1, 0, 0};
    if (a < best.ours) best.ours = a, best.oursCpu = aCpu;
    if (b < best.theirs) best.theirs = b, best.theirsCpu = g_cpu;
  }
  return best;
}

void Report(const char* ours, const char* theirs, double mib, const Pair& p) {
  std::printf("%s: %.1f MiB/s (%.2f s, processor %.2f s)\n%s: %.1f MiB/s (%.2f s, processor %.2f s)\n%s / %s: %.2f\n",
              ours, mib / p.ours, p.ours, p.oursCpu, theirs, mib / p.theirs, p.theirs, p.theirsCpu, ours, theirs,
              p.theirs / p.ours);
}

int BenchSftp(const std::string& dir, const std::string& source, double mib, uint64_t bytes, int runs) {
  OpenSshPeer sshd;
  const std::string key = dir + "/client_key";
  if (RunProgram({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key}) != 0 ||
      !sshd.Start(dir, "ed25519", key + ".pub")) {
    std::fprintf(stderr, "sftp: sshd did not start (openssh-server installed?)\n");
    return 1;
  }
  const passwd* pw = getpwuid(geteuid());
  const std::string user = pw ? pw->pw_name : "root";
  const std::string ours = g_out + "/sftp_ours.dat", theirs = g_out + "/sftp_openssh.dat";
  std::string cipher, mac;
  auto runOurs = [&] {
    fs::remove(ours);
    return Seconds([&] {
      try {
        dolv::TTGPuttySFTP s(false);
        s.host = "127.0.0.1";
        s.port = sshd.port;
        s.user = user;
        s.setkeyfile(key);
        s.verifyHostKey = [](const std::string&, int, const std::string&, int, bool&) { return true; };
        s.connect();
        cipher = s.negotiatedCipher();
        mac = s.negotiatedMac();
        s.getfile(source, ours, false);
        s.close();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "sftp: %s\n", e.what());
        return false;
      }
      return FileSize(ours) == bytes;
    });
  };
  // The first connection of ours tells which cipher and MAC OpenSSH's client is held to.
  if (runOurs() < 0) return 1;
  const std::string batch = dir + "/sftp_batch";
  if (FILE* f = std::fopen(batch.c_str(), "w")) {
    std::fprintf(f, "get %s %s\n", source.c_str(), theirs.c_str());
    std::fclose(f);
  }
  auto runTheirs = [&] {
    fs::remove(theirs);
    return Seconds([&] {
      return RunProgram({"/usr/bin/sftp", "-q", "-b", batch, "-i", key, "-P", std::to_string(sshd.port), "-o",
                         "BatchMode=yes", "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
                         "-o", "Ciphers=" + cipher, "-o", "MACs=" + mac, "-o", "LogLevel=ERROR",
                         user + "@127.0.0.1"},
                        "/dev/null") == 0 &&
             FileSize(theirs) == bytes;
    }, RUSAGE_CHILDREN);
  };
  const Pair p = BestOf(runs, runOurs, runTheirs);
  if (p.ours < 0) {
    std::fprintf(stderr, "sftp: a download failed\n");
    return 1;
  }
  std::printf("SFTP, %.0f MiB, %s, %s, best of %d\n", mib, cipher.c_str(), mac.c_str(), runs);
  Report("sftp", "openssh", mib, p);
  return 0;
}

int BenchFtp(const std::string& dir, const std::string& root, double mib, uint64_t bytes, int runs) {
  // vsftpd serving the folder to anonymous users, run as the current user; else the pyftpdlib peer.
  std::string user = "anonymous", password;
  int port = 0;
  pid_t vsftpd = -1;
  ScriptPeer python;
  if (access("/usr/sbin/vsftpd", X_OK) == 0) {
    fs::create_directories(dir + "/vsftpd_empty");
    port = FreeLoopbackPort();
    const std::string config = dir + "/vsftpd.conf";
    if (FILE* f = std::fopen(config.c_str(), "w")) {
      std::fprintf(f,
                   "listen=YES\nlisten_address=127.0.0.1\nlisten_port=%d\nbackground=NO\nanonymous_enable=YES\n"
                   "anon_root=%s\nno_anon_password=YES\nlocal_enable=NO\nwrite_enable=NO\nseccomp_sandbox=NO\n"
                   "secure_chroot_dir=%s/vsftpd_empty\nrun_as_launching_user=YES\nxferlog_enable=NO\n",
                   port, root.c_str(), dir.c_str());
      std::fclose(f);
    }
    std::vector<std::string> args = {"/usr/sbin/vsftpd", config};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&vsftpd, argv[0], nullptr, nullptr, argv.data(), environ) != 0) vsftpd = -1;
    const std::string why = vsftpd > 0 ? AwaitGreeting(vsftpd, port, "220", "its messages above") : "not started";
    if (why.empty()) {
      std::printf("FTP server: vsftpd\n");
    } else {
      std::fprintf(stderr, "vsftpd: %s\n", why.c_str());
      TerminateAndWait(vsftpd);
    }
  }
  if (vsftpd < 0) {
    user = "admin";
    password = "secret";
    if (!python.Start("ftp_peer.py", {"--root", root, "--user", user, "--password", password})) {
      std::fprintf(stderr, "ftp: no FTP server\n");
      return 1;
    }
    port = python.port;
    std::printf("FTP server: pyftpdlib\n");
  }
  // vsftpd run this way serves the whole file system, the Python peer only its root.
  const std::string remote = vsftpd > 0 ? root + "/big.dat" : "/big.dat";
  const std::string ours = g_out + "/ftp_ours.dat", theirs = g_out + "/ftp_curl.dat";
  auto runOurs = [&] {
    fs::remove(ours);
    return Seconds([&] {
      try {
        dolv::CFtpClient c("127.0.0.1", port, user, password, true, 10000);
        c.Connect();
        if (!c.Get(remote, ours, bytes, {})) {
          std::fprintf(stderr, "ftp: %s\n", c.lastError.c_str());
          return false;
        }
      } catch (const std::exception& e) {
        std::fprintf(stderr, "ftp: %s\n", e.what());
        return false;
      }
      return FileSize(ours) == bytes;
    });
  };
  auto runTheirs = [&] {
    fs::remove(theirs);
    return Seconds([&] {
      return RunProgram({"/usr/bin/curl", "-s", "-S", "-o", theirs, "--user", user + ":" + password,
                         "ftp://127.0.0.1:" + std::to_string(port) + "/%2F" + remote.substr(1)}) == 0 &&
             FileSize(theirs) == bytes;
    }, RUSAGE_CHILDREN);
  };
  const Pair p = BestOf(runs, runOurs, runTheirs);
  if (vsftpd > 0) {
    kill(vsftpd, SIGTERM);
    waitpid(vsftpd, nullptr, 0);
  }
  if (p.ours < 0) {
    std::fprintf(stderr, "ftp: a download failed\n");
    return 1;
  }
  std::printf("FTP, %.0f MiB, best of %d\n", mib, runs);
  Report("ftp", "curl", mib, p);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int mibs = 200, runs = 3;
  std::string only;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--mib")) mibs = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--runs")) runs = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--only")) only = argv[i + 1];
  }
  if (mibs <= 0 || runs <= 0) {
    std::fprintf(stderr, "usage: %s [--mib N] [--runs N]\n", argv[0]);
    return 2;
  }
  const char* base = std::getenv("TMPDIR");
  std::string dir = std::string(base && *base ? base : "/tmp") + "/dolv_transfer_bench_XXXXXX";
  if (!mkdtemp(dir.data())) return 1;
  chmod(dir.c_str(), 0755);  // the FTP server reads below it
  const std::string root = dir + "/root";
  fs::create_directories(root);
  // The copies land in memory when the machine has a memory file system, so that the disk's write-back of one
  // run does not slow the next: what is measured is the connection.
  std::string out = dir + "/out";
  std::string shm = "/dev/shm/dolv_transfer_bench_XXXXXX";
  if (access("/dev/shm", W_OK) == 0 && mkdtemp(shm.data())) out = shm;
  fs::create_directories(out);
  g_out = out;
  const uint64_t bytes = uint64_t(mibs) << 20;
  const std::string source = root + "/big.dat";
  int rc = 1;
  if (WriteRandomFile(source, bytes)) {
    rc = 0;
    if (only != "ftp") rc |= BenchSftp(dir, source, mibs, bytes, runs);
    if (only != "sftp") rc |= BenchFtp(dir, root, mibs, bytes, runs);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::remove_all(out, ec);
  return rc;
}
