// Tests of the thread classes: start/stop handshakes, timeouts, the pump hook and the timer thread.
#include "support/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono;
using qwin::CQThread;
using qwin::CQThreadEx;
using qwin::CQTimerThread;

namespace {

// A worker whose steps are set by the test; Run loops until asked to stop, ignoring the request while held.
class Worker : public CQThreadEx {
 public:
  explicit Worker(int32_t init = 0, int32_t run = 5, bool held = false)
      : CQThreadEx("worker"), held(held), init_(init), run_(run) {}
  ~Worker() override { Stop(); }  // derived classes stop before their own part goes away
  std::atomic<bool> held;  // the test lets go of the run by clearing it
  std::atomic<int> inits{0}, runs{0}, exits{0};
  std::atomic<size_t> stack_bytes{0};

 protected:
  int32_t OnThreadInit() override {
    ++inits;
    return init_;
  }
  int32_t Run() override {
    ++runs;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      size_t size = 0;
      pthread_attr_getstacksize(&attr, &size);
      stack_bytes = size;
      pthread_attr_destroy(&attr);
    }
    while (held) std::this_thread::sleep_for(milliseconds(1));
    while (KeepRunning()) std::this_thread::sleep_for(milliseconds(1));
    return run_;
  }
  int32_t OnThreadExit() override {
    ++exits;
    return 7;
  }

 private:
  int32_t init_, run_;
};

// Restores the previous pump hook when a test ends.
struct HookGuard {
  explicit HookGuard(qwin::PumpHook hook) : previous(qwin::SetPumpHook(std::move(hook))) {}
  ~HookGuard() { qwin::SetPumpHook(previous); }
  qwin::PumpHook previous;
};

}  // namespace

TEST(Thread, StopWithoutStartAnswersTrueAtOnce) {
  Worker w;
  EXPECT_TRUE(w.Stop(0));
  EXPECT_FALSE(w.IsRunning());
}

TEST(Thread, StartRunStopAndRestart) {
  Worker w(0, 5);
  for (int round = 1; round <= 3; ++round) {
    ASSERT_TRUE(w.Start(10000));
    EXPECT_TRUE(w.IsRunning());
    EXPECT_TRUE(w.KeepRunning());
    ASSERT_TRUE(w.Stop(10000));
    EXPECT_FALSE(w.HasThread());
    EXPECT_EQ(w.ExitCode(), 7) << "a non-negative run result gives way to the exit step's";
    EXPECT_EQ(w.runs, round);
  }
  EXPECT_GE(w.stack_bytes.load(), size_t{1} << 20);
}

TEST(Thread, NegativeInitEndsBeforeStartedSignal) {
  Worker w(-1);
  EXPECT_FALSE(w.Start(10000));
  EXPECT_TRUE(w.Stop(10000));
  EXPECT_EQ(w.ExitCode(), -1);
  EXPECT_EQ(w.runs, 0);
  EXPECT_EQ(w.exits, 0);
}

TEST(Thread, NegativeRunResultIsKept) {
  Worker w(0, -3);
  ASSERT_TRUE(w.Start());
  ASSERT_TRUE(w.Stop());
  EXPECT_EQ(w.ExitCode(), -3);
  EXPECT_EQ(w.exits, 1);
}

// A Stop that times out leaves the thread joinable: the object knows it still runs, and a later Stop or the
// destructor waits for it, so the object is never destroyed under a running thread.
TEST(Thread, StopTimeoutKeepsThreadJoinable) {
  auto w = std::make_unique<Worker>(0, 1, true);
  ASSERT_TRUE(w->Start());
  EXPECT_FALSE(w->Stop(20));
  EXPECT_TRUE(w->HasThread());
  EXPECT_TRUE(w->IsRunning());
  w->held = false;
  w.reset();  // joins
}

TEST(Thread, StartAfterTimedOutStopJoinsTheOldRun) {
  Worker w(0, 1, true);
  ASSERT_TRUE(w.Start());
  EXPECT_FALSE(w.Stop(10));
  w.held = false;  // the run ends only now: the Start below must wait for it
  ASSERT_TRUE(w.Start());
  EXPECT_EQ(w.inits, 2) << "the second run started after the first was joined";
  EXPECT_TRUE(w.Stop());
}

TEST(Thread, PlainThreadFunctionAndStartTimeout) {
  struct Arg {
    std::atomic<bool> go{false};
  } arg;
  // Never signals started: Start times out, leaving the thread running.
  CQThread t(
      [](void* p) -> int32_t {
        while (!static_cast<Arg*>(p)->go.load()) std::this_thread::sleep_for(milliseconds(1));
        return 42;
      },
      &arg);
  EXPECT_FALSE(t.Start(20));
  EXPECT_TRUE(t.IsRunning());
  arg.go = true;
  EXPECT_TRUE(t.Stop());
  EXPECT_EQ(t.ExitCode(), 42);
}

TEST(Thread, PumpingStartAndStopCallTheHookAndOfferEvents) {
  std::atomic<int> passes{0};
  int handled = 0;
  HookGuard guard([&](const qwin::PumpFilter& filter) {
    ++passes;
    int event = 1;
    if (filter && filter(&event)) ++handled;
    return true;
  });
  struct Slow : Worker {
    explicit Slow(std::atomic<int>& passes) : Worker(0, 0), passes_(passes) {}
    // Started only once the starter has pumped: its wait must pass through the hook.
    int32_t OnThreadInit() override {
      while (passes_ == 0) std::this_thread::sleep_for(milliseconds(1));
      return 0;
    }
    bool HandleMessage(void* event) override { return *static_cast<int*>(event) == 1; }
    std::atomic<int>& passes_;
  } w(passes);
  ASSERT_TRUE(w.Start(60000, true));
  EXPECT_GT(passes.load(), 0);
  EXPECT_GT(handled, 0);
  EXPECT_TRUE(w.Stop(60000, true));
}

TEST(Thread, QuitWhilePumpingEndsStartWithFalse) {
  std::atomic<bool> pumped{false};
  HookGuard guard([&](const qwin::PumpFilter&) {
    pumped = true;
    return false;
  });
  // Started only once the starter has pumped, so the quit comes while the start still waits.
  struct Late : Worker {
    explicit Late(std::atomic<bool>& pumped) : pumped_(pumped) {}
    int32_t OnThreadInit() override {
      while (!pumped_) std::this_thread::sleep_for(milliseconds(1));
      return 0;
    }
    std::atomic<bool>& pumped_;
  } w(pumped);
  EXPECT_FALSE(w.Start(60000, true));
  EXPECT_FALSE(w.Stop(60000, true)) << "a quit also ends the pumping stop wait";
  EXPECT_TRUE(w.Stop(60000, false));
}

TEST(Thread, WaitWithMessagesPumpsUntilEventIsSet) {
  qwin::CQEvent ev(false);
  std::atomic<int> passes{0};
  HookGuard guard([&](const qwin::PumpFilter&) {
    if (++passes == 3) ev.Set();
    return true;
  });
  EXPECT_TRUE(CQThread::WaitWithMessages(ev, 10000));
  EXPECT_FALSE(ev.IsSet()) << "auto-reset event consumed";
  EXPECT_FALSE(CQThread::WaitWithMessages(ev, 10));
}

namespace {

class TickCounter : public qwin::CQTimerCallback {
 public:
  void OnTimer() override {
    std::lock_guard<std::mutex> lk(mutex_);
    ++ticks_;
    cv_.notify_all();
  }
  int Ticks() {
    std::lock_guard<std::mutex> lk(mutex_);
    return ticks_;
  }
  bool WaitFor(int n, seconds limit) {
    std::unique_lock<std::mutex> lk(mutex_);
    return cv_.wait_for(lk, limit, [&] { return ticks_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int ticks_ = 0;
};

}  // namespace

// Ticks are never closer than one period, and they keep coming: counted, with no upper bound on time.
TEST(TimerThread, FiresAtItsPeriod) {
  TickCounter counter;
  CQTimerThread timer(&counter, 20);
  auto t0 = steady_clock::now();
  ASSERT_TRUE(timer.StartTimer(1));
  ASSERT_TRUE(counter.WaitFor(6, seconds(60)));
  auto elapsed = steady_clock::now() - t0;
  EXPECT_GE(elapsed, milliseconds(5 * 20)) << "six ticks span at least five periods";
  EXPECT_TRUE(timer.Stop(10000));
  int after_stop = counter.Ticks();
  std::this_thread::sleep_for(milliseconds(60));
  EXPECT_EQ(counter.Ticks(), after_stop);
}

TEST(TimerThread, StartedPausedMakesNoTickUntilResume) {
  TickCounter counter;
  CQTimerThread timer(&counter, 1);
  ASSERT_TRUE(timer.StartTimer(0));
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(counter.Ticks(), 0);
  EXPECT_TRUE(timer.Resume());
  EXPECT_TRUE(counter.WaitFor(3, seconds(60)));
  EXPECT_TRUE(timer.Pause());
  EXPECT_TRUE(timer.Stop(10000)) << "a paused timer still stops";
}

TEST(TimerThread, SleepStepAndCallbackSwap) {
  EXPECT_EQ(CQTimerThread::SleepStep(1000), 500u);
  EXPECT_EQ(CQTimerThread::SleepStep(1), 1u);
  EXPECT_EQ(CQTimerThread::SleepStep(0), 0u);
  CQTimerThread timer(nullptr, 5);
  EXPECT_FALSE(timer.HasCallback());
  ASSERT_TRUE(timer.StartTimer(1));  // ticks without a callback do nothing
  TickCounter counter;
  timer.SetCallback(&counter);
  EXPECT_TRUE(counter.WaitFor(2, seconds(60)));
  EXPECT_TRUE(timer.Stop(10000));
}

TEST(TimerThread, LongPeriodStillStopsPromptly) {
  TickCounter counter;
  CQTimerThread timer(&counter, 3600 * 1000);
  ASSERT_TRUE(timer.StartTimer(1));
  EXPECT_TRUE(counter.WaitFor(1, seconds(60))) << "the first tick comes at once";
  EXPECT_TRUE(timer.Stop(10000)) << "the sleep wakes on the stop request";
}
