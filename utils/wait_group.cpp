/*
 * Keeps a mutex-guarded count of running tasks and wakes waiters through one condition variable
 * when the count reaches zero.
 */
#include "utils/wait_group.h"

#include "platform/clock.h"

namespace brivel::utils {

void TaskCounter::Add(int n) {
  std::lock_guard lock(mu_);
  count_ += n;
  // A negative n can take the count to zero or below: with 2 running, Add(-3) stores 0 and
  // releases the waiters.
  if (count_ <= 0) {
    count_ = 0;
    zero_.notify_all();
  }
}

void TaskCounter::Done() {
  std::lock_guard lock(mu_);
  if (count_ > 0 && --count_ == 0) zero_.notify_all();
}

void TaskCounter::Wait() {
  std::unique_lock lock(mu_);
  zero_.wait(lock, [this] { return count_ == 0; });
}

bool TaskCounter::WaitFor(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return zero_.wait_for(lock, platform::ScaleWait(limit), [this] { return count_ == 0; });
}

int TaskCounter::Count() const {
  std::lock_guard lock(mu_);
  return count_;
}

TaskCounter& WaitGroup() {
  static TaskCounter* counter = new TaskCounter;
  return *counter;
}

}  // namespace brivel::utils
