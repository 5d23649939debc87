// Thread locks: the abstract lock, the critical section, the counting semaphore and the scoped lock.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "support/error.h"

namespace qwin {

constexpr uint32_t kInfinite = 0xFFFFFFFFu;  // a timeout without limit

class CQLock {
 public:
  virtual ~CQLock() = default;  // deleting through the base is allowed
  // Takes the lock within timeout_ms (kInfinite: no limit); true when taken.
  virtual bool Lock(uint32_t timeout_ms = kInfinite) = 0;
  virtual void Unlock() = 0;
  virtual bool IsValid() = 0;
};

// Re-entrant for its owning thread: the chart refresh takes it again inside its own refresh.
class CQCritSect : public CQLock {
 public:
  CQCritSect() = default;
  CQCritSect(const CQCritSect&) = delete;
  CQCritSect& operator=(const CQCritSect&) = delete;
  // Timeout 0 makes no attempt and answers false, even when the lock is free (callers probe with it).
  bool Lock(uint32_t timeout_ms = kInfinite) override;
  void Unlock() override;
  bool IsValid() override { return true; }

 private:
  std::recursive_mutex mutex_;
};

// Counting semaphore of one process. Lock takes one count, Unlock gives one back (never above the maximum).
class CQSemaphore : public CQLock {
 public:
  CQSemaphore() : CQSemaphore(1, 1) {}
  // A name is accepted for the interface's sake; names are not shared between processes here,
  // and a bad count pair (initial above maximum, maximum below 1) leaves the semaphore invalid.
  CQSemaphore(int32_t initial, int32_t maximum, const char* name = nullptr);
  CQSemaphore(const CQSemaphore&) = delete;
  CQSemaphore& operator=(const CQSemaphore&) = delete;
  bool Lock(uint32_t timeout_ms = kInfinite) override;
  void Unlock() override;
  bool IsValid() override { return valid_; }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int32_t count_ = 0;
  int32_t maximum_ = 0;
  bool valid_ = false;
};

// Holds another lock for the lifetime of a block. One scoped lock belongs to one thread.
class CQSmartLock : public CQLock {
 public:
  // With take_now and a lock, takes it without limit; throws qstd::Error("cannot lock", 0) when that fails.
  explicit CQSmartLock(CQLock* lock, bool take_now = true);
  CQSmartLock(const CQSmartLock& other);
  CQSmartLock& operator=(const CQSmartLock& other);
  ~CQSmartLock() override;

  // False without a lock; a second Lock while taken answers true without taking again.
  bool Lock(uint32_t timeout_ms = kInfinite) override;
  void Unlock() override;
  bool IsValid() override { return lock_ != nullptr && lock_->IsValid(); }
  bool IsTaken() const { return taken_; }

 private:
  void TakeOrThrow();
  CQLock* lock_ = nullptr;  // not owned
  bool taken_ = false;
};

}  // namespace qwin
