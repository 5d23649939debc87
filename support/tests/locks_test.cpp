// Tests of the thread locks and the lock file.
#include "support/locks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "support/filelock.h"
#include "support/winerror.h"

using namespace std::chrono;
using qwin::CQCritSect;
using qwin::CQSemaphore;
using qwin::CQSmartLock;

namespace {

// Runs body on another thread and waits for it.
template <class F>
void OnOtherThread(F body) {
  // The join before returning lets a body capture the caller's locals by reference and lets the
  // caller read its results without further synchronisation.
  std::thread t(body);
  t.join();
}

// Tries the lock from a second thread, because a re-entrant lock would let its owning thread in
// again and so prove nothing. It waits up to 50 ms and lets go on the thread that took it, so the
// lock is left as it was found.
bool OtherThreadCanTake(qwin::CQLock& lock) {
  bool taken = false;
  OnOtherThread([&] {
    taken = lock.Lock(50);
    if (taken) lock.Unlock();
  });
  return taken;
}

}  // namespace

// Two successful Locks on this thread need two Unlocks: after the first one another thread is
// still kept out, and only after the second can it enter.
TEST(CritSect, TimeoutsUnderContentionAndReentry) {
  CQCritSect cs;
  EXPECT_FALSE(cs.Lock(0)) << "timeout 0 makes no attempt";
  ASSERT_TRUE(cs.Lock(1));
  ASSERT_TRUE(cs.Lock(qwin::kInfinite)) << "the owning thread may enter again";
  OnOtherThread([&] {
    auto t0 = steady_clock::now();
    EXPECT_FALSE(cs.Lock(50));
    EXPECT_GE(steady_clock::now() - t0, milliseconds(50));
  });
  cs.Unlock();
  EXPECT_FALSE(OtherThreadCanTake(cs)) << "still held once";
  cs.Unlock();
  EXPECT_TRUE(OtherThreadCanTake(cs));
}

TEST(Semaphore, CountsAndMaximum) {
  // Starts with two free places out of at most two. Unlike the critical section above, a timeout
  // of 0 does take a place here when one is free.
  CQSemaphore sem(2, 2);
  ASSERT_TRUE(sem.IsValid());
  EXPECT_TRUE(sem.Lock(0));
  EXPECT_TRUE(sem.Lock(0));
  EXPECT_FALSE(sem.Lock(20));
  sem.Unlock();
  sem.Unlock();
  sem.Unlock();  // above the maximum: refused
  // Three Unlocks followed two Locks, yet only two places can be taken again: the count stopped at
  // 2, so the third try below fails.
  EXPECT_TRUE(sem.Lock(0));
  EXPECT_TRUE(sem.Lock(0));
  EXPECT_FALSE(sem.Lock(0));

  // The starting count 3 exceeds the maximum 1, which makes the semaphore invalid. Were the
  // infinite wait below not refused at once, the test would hang.
  CQSemaphore bad(3, 1);
  EXPECT_FALSE(bad.IsValid());
  EXPECT_FALSE(bad.Lock(qwin::kInfinite)) << "an invalid semaphore fails at once";
}

TEST(Semaphore, ReleaseFromAnotherThreadWakesWaiter) {
  // With no place free at the start, the infinite wait below can end only through the other
  // thread's Unlock, whichever of the two comes first.
  CQSemaphore sem(0, 1);
  std::thread t([&] {
    std::this_thread::sleep_for(milliseconds(10));
    sem.Unlock();
  });
  EXPECT_TRUE(sem.Lock(qwin::kInfinite));
  t.join();
}

TEST(SmartLock, ConstructionCasesAndUnwind) {
  CQCritSect cs;
  {
    CQSmartLock none(nullptr, true);  // holds nothing, throws nothing
    EXPECT_FALSE(none.IsTaken());
    EXPECT_FALSE(none.Lock(0));
  }
  {
    CQSmartLock later(&cs, false);
    EXPECT_FALSE(later.IsTaken());
    EXPECT_TRUE(OtherThreadCanTake(cs));
    EXPECT_TRUE(later.Lock(10));
    // The repeated Lock must not enter the critical section a second time: the destructor's
    // release has to be enough for the check after this block.
    EXPECT_TRUE(later.Lock(0)) << "second Lock while taken answers true";
    EXPECT_FALSE(OtherThreadCanTake(cs));
  }
  EXPECT_TRUE(OtherThreadCanTake(cs)) << "destructor released it";
  try {
    CQSmartLock held(&cs);
    EXPECT_FALSE(OtherThreadCanTake(cs));
    throw 1;
  } catch (int) {
  }
  EXPECT_TRUE(OtherThreadCanTake(cs)) << "released on unwind";
}

TEST(SmartLock, ThrowsWhenLockCannotBeTaken) {
  // A semaphore that can never be locked makes the constructor's failure certain without a second
  // thread or a timeout.
  CQSemaphore bad(3, 1);
  try {
    CQSmartLock sl(&bad);
    FAIL() << "no exception";
  } catch (const qstd::Error& e) {
    EXPECT_EQ(e.message, "cannot lock");
    EXPECT_EQ(e.code, 0);
  }
}

// Assignment between scoped locks, on the same or different locks, taken or not: afterwards another
// thread must be able to take both locks once the scoped locks are gone. The locks are re-entrant, so a
// lock taken twice and released once would stay held.
TEST(SmartLock, AssignmentNeverLeaksOrDoubleTakes) {
  // The three bits run through all eight combinations. For example, bits = 5 is binary 101: the
  // same lock, a not taken, b taken.
  for (int bits = 0; bits < 8; ++bits) {
    const bool same_lock = bits & 1, a_taken = bits & 2, b_taken = bits & 4;
    SCOPED_TRACE(testing::Message() << "same " << same_lock << " a " << a_taken << " b " << b_taken);
    CQCritSect l1, l2;
    {
      CQSmartLock a(&l1, a_taken);
      // With the same lock and both taken, this enters l1 a second time on the same thread, which
      // works only because the lock is re-entrant.
      CQSmartLock b(same_lock ? &l1 : &l2, b_taken);
      a = b;
      // After the assignment a is taken exactly when b is, whatever a held before.
      EXPECT_EQ(a.IsTaken(), b_taken);
    }
    EXPECT_TRUE(OtherThreadCanTake(l1));
    EXPECT_TRUE(OtherThreadCanTake(l2));
  }
}

TEST(SmartLock, CopyTakesAgainOnReentrantLock) {
  CQCritSect cs;
  {
    CQSmartLock a(&cs);
    CQSmartLock b(a);
    EXPECT_TRUE(b.IsTaken());
    a = b;  // same lock, both taken: released then taken again, so the count stays at two
    EXPECT_TRUE(a.IsTaken());
  }
  // Both scoped locks held the critical section, so another thread gets in only if each destructor
  // released its own entry.
  EXPECT_TRUE(OtherThreadCanTake(cs));
}

// Gives each test a folder of its own, named by process id and test name, so that test programs
// running at the same time do not meet at one lock file.
class FileLockTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("filelock_" + std::to_string(::getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(FileLockTest, ExclusiveExcludesAndSharedCoexist) {
  const std::string path = (dir_ / "data").string();
  // Three objects in one process stand for three holders: the lock must exclude between objects,
  // not only between processes.
  qwin::CQFileLock a, b, c;
  ASSERT_EQ(a.LockExclusive(path, 0), 0u);
  EXPECT_EQ(a.LockFileName(), path + ".lck");
  auto t0 = steady_clock::now();
  EXPECT_EQ(b.LockExclusive(path, 250), qwin::kHrAbort);
  EXPECT_GE(steady_clock::now() - t0, milliseconds(250));
  EXPECT_EQ(b.LockShared(path, 0), qwin::kHrAbort);
  a.Unlock();
  EXPECT_FALSE(std::filesystem::exists(path + ".lck")) << "a sole holder removes the lock file";

  ASSERT_EQ(b.LockShared(path, 0), 0u);
  ASSERT_EQ(c.LockShared(path, 0), 0u);
  // Two shared holders are in at once, and either is enough to refuse an exclusive lock. It
  // succeeds at the end of the test, once both have let go.
  EXPECT_EQ(a.LockExclusive(path, 0), qwin::kHrAbort);
  b.Unlock();
  EXPECT_TRUE(std::filesystem::exists(path + ".lck")) << "kept while another holder has it";
  c.Unlock();
  EXPECT_EQ(a.LockExclusive(path, 0), 0u);
}

TEST_F(FileLockTest, WaiterGetsLockWhenHolderLetsGo) {
  const std::string path = (dir_ / "data").string();
  qwin::CQFileLock a, b;
  ASSERT_EQ(a.LockExclusive(path, 0), 0u);
  std::thread t([&] {
    std::this_thread::sleep_for(milliseconds(150));
    a.Unlock();
  });
  EXPECT_EQ(b.LockExclusive(path, 60000), 0u);  // a cap only: the lock comes once a lets go
  t.join();
  // The holder's Unlock removes the lock file only when nobody else has it. If the waiter ended up
  // with a lock on a removed file, a newcomer could create a fresh one under the name and lock
  // that too.
  EXPECT_TRUE(std::filesystem::exists(path + ".lck")) << "b holds the file that carries the name";
}

TEST_F(FileLockTest, OtherFailuresGiveHresultOfTheError) {
  qwin::CQFileLock a;
  // The folder "missing" does not exist, so no lock file can be made in it. The answer carries the
  // system's error, distinct from the kHrAbort given when another holder is in the way.
  EXPECT_EQ(a.LockShared((dir_ / "missing" / "data").string(), 0),
            qwin::HResultFromWinError(qwin::kErrFileNotFound));
  EXPECT_FALSE(a.IsHeld());
}

// Between processes: a child holds the lock exclusively until told to let go.
TEST_F(FileLockTest, ExclusiveHolderInAnotherProcessExcludes) {
  const std::string path = (dir_ / "shared").string();
  // Both pipes must exist before the fork so that parent and child share them: one reports that
  // the child has the lock, the other tells it to let go.
  int to_parent[2], to_child[2];
  ASSERT_EQ(::pipe(to_parent), 0);
  ASSERT_EQ(::pipe(to_child), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    qwin::CQFileLock held;
    char c = held.LockExclusive(path, 0) == 0 ? 'y' : 'n';
    (void)!::write(to_parent[1], &c, 1);
    (void)!::read(to_child[0], &c, 1);
    // Let go explicitly, since _exit ends the child without running destructors.
    held.Unlock();
    ::_exit(0);
  }
  char c = 0;
  // Blocks until the child has tried for the lock, so the refusals below cannot come from a race
  // over who was first.
  ASSERT_EQ(::read(to_parent[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  qwin::CQFileLock mine;
  EXPECT_EQ(mine.LockExclusive(path, 200), qwin::kHrAbort);
  EXPECT_EQ(mine.LockShared(path, 0), qwin::kHrAbort);
  (void)!::write(to_child[1], "x", 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The child has been waited for and is gone, so the lock must be free at once, without any
  // timeout.
  EXPECT_EQ(mine.LockExclusive(path, 0), 0u);
  for (int fd : {to_parent[0], to_parent[1], to_child[0], to_child[1]}) ::close(fd);
}
