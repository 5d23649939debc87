// Thread locks over the standard library's mutexes and condition variables.
#include "support/locks.h"

#include <chrono>
#include <thread>

namespace qwin {

bool CQCritSect::Lock(uint32_t timeout_ms) {
  if (timeout_ms == kInfinite) {
    mutex_.lock();
    return true;
  }
  // One try per millisecond, as many as the timeout allows (a timed mutex would do, but its clock-based
  // lock is invisible to ThreadSanitizer on this toolchain).
  for (uint32_t attempt = 0; attempt < timeout_ms; ++attempt) {
    if (mutex_.try_lock()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

void CQCritSect::Unlock() { mutex_.unlock(); }

CQSemaphore::CQSemaphore(int32_t initial, int32_t maximum, const char* /*name*/) {
  if (maximum < 1 || initial < 0 || initial > maximum) return;
  count_ = initial;
  maximum_ = maximum;
  valid_ = true;
}

bool CQSemaphore::Lock(uint32_t timeout_ms) {
  if (!valid_) return false;
  std::unique_lock<std::mutex> lk(mutex_);
  auto ready = [this] { return count_ > 0; };
  if (timeout_ms == kInfinite) {
    cv_.wait(lk, ready);
  } else if (!cv_.wait_for(lk, std::chrono::milliseconds(timeout_ms), ready)) {
    return false;
  }
  --count_;
  return true;
}

void CQSemaphore::Unlock() {
  if (!valid_) return;
  {
    std::lock_guard<std::mutex> lk(mutex_);
    if (count_ >= maximum_) return;  // a release above the maximum fails, as the platform's does
    ++count_;
  }
  cv_.notify_one();
}

CQSmartLock::CQSmartLock(CQLock* lock, bool take_now) : lock_(lock) {
  if (take_now && lock_) TakeOrThrow();
}

CQSmartLock::CQSmartLock(const CQSmartLock& other) : CQLock(), lock_(other.lock_) {
  if (other.taken_ && lock_) TakeOrThrow();
}

// Always releases what this one holds before adopting the other's lock, so two scoped locks on one
// lock can never leave it taken twice and released once.
CQSmartLock& CQSmartLock::operator=(const CQSmartLock& other) {
  if (this == &other) return *this;
  Unlock();
  lock_ = other.lock_;
  if (other.taken_ && lock_) TakeOrThrow();
  return *this;
}

CQSmartLock::~CQSmartLock() { Unlock(); }

void CQSmartLock::TakeOrThrow() {
  taken_ = lock_->Lock(kInfinite);
  if (!taken_) throw qstd::Error("cannot lock", 0);
}

bool CQSmartLock::Lock(uint32_t timeout_ms) {
  if (!lock_) return false;
  if (!taken_) taken_ = lock_->Lock(timeout_ms);
  return taken_;
}

void CQSmartLock::Unlock() {
  if (lock_ && taken_) {
    lock_->Unlock();
    taken_ = false;
  }
}

}  // namespace qwin
