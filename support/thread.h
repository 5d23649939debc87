// Worker threads: a started-signal handshake, three-step threads and a pausable timer thread.
#pragma once
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "support/locks.h"
#include "support/pump.h"

namespace qwin {

// Every thread gets at least this much stack: the download thread runs libcurl, libssh2 and OpenSSL,
// and a Linux thread stack does not grow.
constexpr size_t kThreadStackBytes = 8u * 1024u * 1024u;

// A waitable flag: manual reset stays set until Reset; auto reset is consumed by the wait it ends.
class CQEvent {
 public:
  explicit CQEvent(bool manual_reset = true, bool initially_set = false)
      : manual_(manual_reset), set_(initially_set) {}
  CQEvent(const CQEvent&) = delete;
  CQEvent& operator=(const CQEvent&) = delete;
  void Set();
  void Reset();
  bool IsSet();
  // True when the event was set within timeout_ms (kInfinite: no limit).
  bool Wait(uint32_t timeout_ms = kInfinite);

 private:
  friend class CQThread;
  std::mutex mutex_;
  std::condition_variable cv_;
  const bool manual_;
  bool set_;
};

// How a wait ended.
enum class WaitEnd { kSignalled, kTimeout, kQuit };

// Waits until pred() holds (checked under lk), up to timeout_ms. With pump, the calling thread's events are
// pumped every kPumpSliceMs through the pump hook (each offered to filter first); a quit request ends the
// wait with kQuit and stays pending for the main loop. pred is checked again after each pass.
template <class Pred>
WaitEnd WaitPumping(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, Pred pred,
                    uint32_t timeout_ms, bool pump, const PumpFilter& filter = {}) {
  using Clock = std::chrono::steady_clock;
  const bool unlimited = timeout_ms == kInfinite;
  const auto deadline = Clock::now() + std::chrono::milliseconds(unlimited ? 0 : timeout_ms);
  for (;;) {
    if (pred()) return WaitEnd::kSignalled;
    if (!pump) {
      if (unlimited) {
        cv.wait(lk, pred);
        return WaitEnd::kSignalled;
      }
      return cv.wait_until(lk, deadline, pred) ? WaitEnd::kSignalled : WaitEnd::kTimeout;
    }
    if (!unlimited && Clock::now() >= deadline) return WaitEnd::kTimeout;
    lk.unlock();
    const bool go_on = PumpEvents(filter);
    lk.lock();
    if (!go_on) return WaitEnd::kQuit;
    if (pred()) return WaitEnd::kSignalled;
    auto until = Clock::now() + std::chrono::milliseconds(kPumpSliceMs);
    if (!unlimited && deadline < until) until = deadline;
    cv.wait_until(lk, until, pred);
  }
}

using ThreadProc = int32_t (*)(void* arg);

// Runs a thread function and lets its starter wait until the thread says it has started.
// Stop that times out keeps the thread joinable (the object still owns it); the next Start, a later Stop
// and the destructor join it. Derived classes whose thread runs their own code must call Stop in their
// own destructor: by the time this destructor runs, the derived part is gone.
class CQThread {
 public:
  CQThread(ThreadProc proc, void* arg);
  CQThread(const CQThread&) = delete;
  CQThread& operator=(const CQThread&) = delete;
  virtual ~CQThread();

  // Ends an earlier run, starts the thread and waits up to timeout_ms for its started signal.
  // False when the thread ended first, the time ran out (the thread is left running) or, with pump,
  // the application was asked to quit.
  virtual bool Start(uint32_t timeout_ms = kInfinite, bool pump = false);
  // Asks the thread to stop and waits up to timeout_ms for it to end; true when it ended in time.
  virtual bool Stop(uint32_t timeout_ms = kInfinite, bool pump = false);
  // Offered each pending event during a pumping wait of Start and Stop; true = handled here.
  virtual bool HandleMessage(void* event) { return false; }

  // A thread exists and no stop was requested: the thread's loops poll this.
  bool KeepRunning() const { return has_thread_.load() && !stop_.load(); }
  // Called by the thread once it is ready; ends the starter's wait.
  void SignalStarted();
  void RequestStop();
  // A thread exists and its function has not returned yet.
  bool IsRunning();
  // A thread was created and not yet joined (also after it returned).
  bool HasThread() const { return has_thread_.load(); }
  // The value the thread function returned; valid once IsRunning is false after a run.
  int32_t ExitCode();
  uint64_t ThreadId() const { return thread_id_.load(); }
  // Waits for an event while pumping the calling thread's events (no HandleMessage hook).
  static bool WaitWithMessages(CQEvent& event, uint32_t timeout_ms);

 protected:
  // Sleeps up to ms, waking early when a stop is requested.
  void SleepUnlessStopped(uint32_t ms);

 private:
  static void* Trampoline(void* self);
  bool Join(uint32_t timeout_ms, bool pump, bool* quit);

  ThreadProc proc_;
  void* arg_;
  pthread_t thread_{};
  std::atomic<bool> has_thread_{false};
  std::atomic<uint64_t> thread_id_{0};
  std::atomic<bool> stop_{false};
  CQCritSect stop_lock_;  // guards setting the stop flag
  std::mutex state_mutex_;
  std::condition_variable state_cv_;
  bool started_ = false;   // auto-reset: consumed by Start
  bool finished_ = false;  // the thread function returned
  int32_t exit_code_ = 0;
};

// A thread of three overridable steps. A negative OnThreadInit ends the thread before the started signal.
class CQThreadEx : public CQThread {
 public:
  explicit CQThreadEx(const char* name = nullptr);
  ~CQThreadEx() override;
  const std::string& Name() const { return name_; }

 protected:
  virtual int32_t OnThreadInit() { return 0; }
  virtual int32_t Run() = 0;
  virtual int32_t OnThreadExit() { return 0; }

 private:
  static int32_t Routine(void* self);
  std::string name_;
};

// Called on every tick of a timer thread, on the timer's own thread.
class CQTimerCallback {
 public:
  virtual void OnTimer() = 0;
  virtual ~CQTimerCallback() = default;
};

// Calls its callback once per period; pausable. The loop sleeps half the period per pass (the period
// itself when below 2 ms) and ticks when at least one period passed since the last tick, so ticks are
// never closer than one period; the first tick comes at once.
class CQTimerThread : public CQThread {
 public:
  CQTimerThread(CQTimerCallback* callback, uint32_t period_ms);
  ~CQTimerThread() override;

  bool Stop(uint32_t timeout_ms = kInfinite, bool pump = false) override;
  void SetCallback(CQTimerCallback* callback) { callback_.store(callback); }
  bool HasCallback() const { return callback_.load() != nullptr; }
  void SetPeriod(uint32_t period_ms) { period_.store(period_ms); }
  uint32_t Period() const { return period_.load(); }
  // Stops any earlier run and starts the timer running, or paused when start_running is 0.
  bool StartTimer(int32_t start_running = 1, uint32_t timeout_ms = kInfinite, bool pump = false);
  bool Pause();
  bool Resume();
  // Sleep per pass of the loop for a period.
  static uint32_t SleepStep(uint32_t period_ms) { return period_ms < 2 ? period_ms : period_ms / 2; }

 protected:
  // Called on the timer thread with 1 before the loop (negative ends the thread) and 0 after it.
  virtual int32_t OnTimerThread(int32_t starting) { return 0; }

 private:
  static int32_t Routine(void* self);
  CQEvent running_{true, true};  // set while not paused
  std::atomic<uint32_t> period_;
  std::atomic<CQTimerCallback*> callback_;
  std::atomic<int32_t> start_running_{1};
};

}  // namespace qwin
