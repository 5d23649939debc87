// Worker threads over pthreads, with waits that can pump the user interface through the pump hook.
#include "support/thread.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace qwin {

// The flag changes under the mutex, so a waiter that has just tested it and is about to sleep
// cannot miss the notification. All waiters wake, but with auto reset the first to retake the lock
// clears the flag and the others go back to waiting.
void CQEvent::Set() {
  {
    std::lock_guard<std::mutex> lk(mutex_);
    set_ = true;
  }
  cv_.notify_all();
}

void CQEvent::Reset() {
  std::lock_guard<std::mutex> lk(mutex_);
  set_ = false;
}

bool CQEvent::IsSet() {
  std::lock_guard<std::mutex> lk(mutex_);
  return set_;
}

bool CQEvent::Wait(uint32_t timeout_ms) {
  std::unique_lock<std::mutex> lk(mutex_);
  if (WaitPumping(lk, cv_, [this] { return set_; }, timeout_ms, false) != WaitEnd::kSignalled) return false;
  // WaitPumping returns with the lock held, so testing and clearing the flag form one step.
  // Setting an auto-reset event twice before a wait therefore releases one wait, not two.
  if (!manual_) set_ = false;
  return true;
}

CQThread::CQThread(ThreadProc proc, void* arg) : proc_(proc), arg_(arg) {}

CQThread::~CQThread() { Stop(kInfinite, false); }

void* CQThread::Trampoline(void* p) {
  auto* self = static_cast<CQThread*>(p);
  self->thread_id_.store(static_cast<uint64_t>(::gettid()));
  int32_t r = self->proc_(self->arg_);
  // The object outlives this: whoever destroys it joins the thread first.
  std::lock_guard<std::mutex> lk(self->state_mutex_);
  // The exit code and the finished flag change under one lock, so a waiter that sees the run as
  // finished also reads its final code.
  self->exit_code_ = r;
  self->finished_ = true;
  self->state_cv_.notify_all();
  return nullptr;
}

bool CQThread::Start(uint32_t timeout_ms, bool pump) {
  // Once this returns true no earlier thread is left, so the flags below can be reset without a
  // running thread changing them.
  Stop(kInfinite, false);
  stop_.store(false);
  {
    std::lock_guard<std::mutex> lk(state_mutex_);
    started_ = false;
    finished_ = false;
    exit_code_ = 0;
  }
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, kThreadStackBytes);
  has_thread_.store(true);  // before the thread runs, so its first KeepRunning already sees it
  int rc = pthread_create(&thread_, &attr, &CQThread::Trampoline, this);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    has_thread_.store(false);
    return false;
  }
  std::unique_lock<std::mutex> lk(state_mutex_);
  PumpFilter filter = [this](void* event) { return HandleMessage(event); };
  WaitEnd end = WaitPumping(lk, state_cv_, [this] { return started_ || finished_; }, timeout_ms, pump, filter);
  // The wait also ends when the thread finishes, so started_ tells the two cases apart. A function
  // that returns -1 without signalling gives false here, and its thread stays joinable until Stop
  // collects it. One that signals and returns before this wait begins still counts as started.
  if (end != WaitEnd::kSignalled || !started_) return false;
  started_ = false;
  return true;
}

// Waits for the finished flag instead of calling pthread_join, which has neither a time limit nor
// a way to pump events. A timeout and a quit request both return false; only quit tells them
// apart.
bool CQThread::Join(uint32_t timeout_ms, bool pump, bool* quit) {
  std::unique_lock<std::mutex> lk(state_mutex_);
  PumpFilter filter = [this](void* event) { return HandleMessage(event); };
  WaitEnd end = WaitPumping(lk, state_cv_, [this] { return finished_; }, timeout_ms, pump, filter);
  *quit = end == WaitEnd::kQuit;
  return end == WaitEnd::kSignalled;
}

// Call this from another thread: finished_ is set only after the thread function returns, so an
// unlimited Stop from inside that function would wait for itself. After a false return the stop
// request stays in force.
bool CQThread::Stop(uint32_t timeout_ms, bool pump) {
  if (!has_thread_.load()) return true;
  RequestStop();
  bool quit = false;
  if (!Join(timeout_ms, pump, &quit)) {
    // Still running: keep it joinable, so neither the next Start nor the destructor can lose it.
    return false;
  }
  pthread_join(thread_, nullptr);  // the function has returned; this only collects the thread
  has_thread_.store(false);
  thread_id_.store(0);
  std::lock_guard<std::mutex> lk(state_mutex_);
  started_ = false;
  return true;
}

void CQThread::SignalStarted() {
  sched_yield();
  {
    std::lock_guard<std::mutex> lk(state_mutex_);
    // The flag stays set until Start consumes it, so a signal sent before the starter begins to
    // wait is not lost.
    started_ = true;
  }
  state_cv_.notify_all();
}

void CQThread::RequestStop() {
  if (!has_thread_.load() || stop_.load()) return;
  stop_lock_.Lock();
  // SleepUnlessStopped tests this flag under state_mutex_. Taking that mutex afterwards means a
  // sleeper has either seen the flag or is already waiting and gets the notification.
  stop_.store(true);
  stop_lock_.Unlock();
  std::lock_guard<std::mutex> lk(state_mutex_);  // no sleeper can miss the wake-up
  state_cv_.notify_all();
}

bool CQThread::IsRunning() {
  if (!has_thread_.load()) return false;
  std::lock_guard<std::mutex> lk(state_mutex_);
  // A pending stop request does not count: this stays true until the thread function has returned.
  return !finished_;
}

int32_t CQThread::ExitCode() {
  std::lock_guard<std::mutex> lk(state_mutex_);
  return exit_code_;
}

bool CQThread::WaitWithMessages(CQEvent& event, uint32_t timeout_ms) {
  std::unique_lock<std::mutex> lk(event.mutex_);
  if (WaitPumping(lk, event.cv_, [&event] { return event.set_; }, timeout_ms, true) != WaitEnd::kSignalled)
    return false;
  if (!event.manual_) event.set_ = false;
  return true;
}

void CQThread::SleepUnlessStopped(uint32_t ms) {
  std::unique_lock<std::mutex> lk(state_mutex_);
  state_cv_.wait_for(lk, std::chrono::milliseconds(ms), [this] { return stop_.load(); });
}

CQThreadEx::CQThreadEx(const char* name) : CQThread(&CQThreadEx::Routine, this), name_(name ? name : "Ex") {}

CQThreadEx::~CQThreadEx() { Stop(kInfinite, false); }

int32_t CQThreadEx::Routine(void* p) {
  auto* self = static_cast<CQThreadEx*>(p);
  // Linux allows 15 characters plus the terminator for a thread name and rejects longer ones,
  // hence the cut.
  pthread_setname_np(pthread_self(), self->name_.substr(0, 15).c_str());
  int32_t r = self->OnThreadInit();
  if (r >= 0) {
    self->SignalStarted();
    r = self->Run();
    int32_t e = self->OnThreadExit();
    // OnThreadExit runs even after a failed Run, but the first failure wins: Run -2 and exit 5
    // give -2, while Run 0 and exit -3 give -3.
    if (r >= 0) r = e;
  }
  self->RequestStop();
  return r;
}

CQTimerThread::CQTimerThread(CQTimerCallback* callback, uint32_t period_ms)
    : CQThread(&CQTimerThread::Routine, this), period_(period_ms), callback_(callback) {}

CQTimerThread::~CQTimerThread() { Stop(kInfinite, false); }

bool CQTimerThread::Stop(uint32_t timeout_ms, bool pump) {
  if (!HasThread()) return true;  // Start calls this too: it must not undo a paused start
  RequestStop();
  Resume();  // a paused loop wakes and sees the request
  return CQThread::Stop(timeout_ms, pump);
}

bool CQTimerThread::StartTimer(int32_t start_running, uint32_t timeout_ms, bool pump) {
  // The old loop must be gone before running_ changes, or it would react to the new run's setting.
  Stop(kInfinite, false);
  start_running_.store(start_running);
  // Set here rather than on the new thread, so a Pause or Resume right after Start is never undone.
  if (start_running) running_.Set(); else running_.Reset();
  return Start(timeout_ms, pump);
}

bool CQTimerThread::Pause() {
  running_.Reset();
  return true;
}

bool CQTimerThread::Resume() {
  running_.Set();
  return true;
}

int32_t CQTimerThread::Routine(void* p) {
  auto* self = static_cast<CQTimerThread*>(p);
  pthread_setname_np(pthread_self(), "timer");
  int32_t r = self->OnTimerThread(1);
  if (r < 0) return r;
  self->SignalStarted();
  using Clock = std::chrono::steady_clock;
  uint32_t last_period = 0;
  uint32_t step = 0;
  bool ticked = false;
  Clock::time_point last_tick{};
  while (self->KeepRunning()) {
    self->running_.Wait(kInfinite);  // a paused timer blocks here
    uint32_t period = self->period_.load();
    if (period != last_period || !ticked) {
      // With a period of 10 the step is 5, so a pass at 5 ms does not tick and the next at about
      // 10 ms does. The step is recomputed when SetPeriod has changed the period, which takes
      // effect on the next pass.
      step = SleepStep(period);
      last_period = period;
    }
    Clock::time_point now = Clock::now();
    if (!ticked || now - last_tick >= std::chrono::milliseconds(period)) {
      // Taken before the callback, so the callback's own time counts towards the period. With a
      // period of 10 and a callback of 12 ms, the loop sleeps 5 and ticks again at about 17 ms;
      // missed ticks are not made up.
      last_tick = now;
      ticked = true;
      if (CQTimerCallback* cb = self->callback_.load()) cb->OnTimer();
    }
    if (self->KeepRunning()) self->SleepUnlessStopped(step);
  }
  self->OnTimerThread(0);
  return 0;
}

}  // namespace qwin
