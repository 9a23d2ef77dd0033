// The process-wide counter of running background tasks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace brivel::utils {

// Counts tasks from their start until they end. Thread-safe.
class TaskCounter {
 public:
  // Counts `n` more tasks; call before the task is started.
  void Add(int n = 1);
  // One task has ended, whatever its outcome. A Done without a matching Add
  // is ignored: the count never drops below zero.
  void Done();
  // Blocks until the count is zero.
  void Wait();
  // As Wait, but gives up after `limit` of agent time (scaled like every
  // wait of the agent). Returns whether the count reached zero.
  bool WaitFor(std::chrono::milliseconds limit);
  int Count() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable zero_;
  int count_ = 0;
};

// The process-wide counter (never destroyed, so tasks may end after main).
TaskCounter& WaitGroup();

}  // namespace brivel::utils
