// A small pool of worker threads with a bounded queue, for the commands of
// the page: a flood of requests costs queue slots, never threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dorvel {

class boundedExecutor {
 public:
  // At most `workers` tasks run at once and `queued` more wait their turn.
  // Workers start when work comes and end after `linger` without work.
  boundedExecutor(std::size_t workers, std::size_t queued,
                  std::chrono::milliseconds linger = std::chrono::milliseconds(500));
  // Waits for the running tasks; the queued ones are dropped.
  ~boundedExecutor();
  boundedExecutor(const boundedExecutor&) = delete;
  boundedExecutor& operator=(const boundedExecutor&) = delete;

  // Queues `task`; false (and the task dropped) when the queue is full or no
  // worker can be started. Never blocks. A task that throws ends quietly.
  bool post(std::function<void()> task);

  // Tasks running or waiting.
  std::size_t pending();

 private:
  void work();

  const std::size_t workers_;
  const std::size_t queued_;
  const std::chrono::milliseconds linger_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable gone_;
  std::deque<std::function<void()>> q_;
  std::size_t running_ = 0;  // workers alive
  std::size_t busy_ = 0;     // workers inside a task
  bool closing_ = false;
};

}  // namespace dorvel
