#include "main/executor.h"

#include <system_error>

namespace dorvel {

boundedExecutor::boundedExecutor(std::size_t workers, std::size_t queued, std::chrono::milliseconds linger)
    : workers_(workers), queued_(queued), linger_(linger) {}

boundedExecutor::~boundedExecutor() {
  std::unique_lock lock(mu_);
  closing_ = true;
  q_.clear();
  cv_.notify_all();
  gone_.wait(lock, [&] { return running_ == 0; });
}

bool boundedExecutor::post(std::function<void()> task) {
  std::lock_guard lock(mu_);
  if (closing_ || q_.size() >= queued_) return false;
  const std::size_t idle = running_ - busy_;
  if (idle <= q_.size() && running_ < workers_) {
    try {
      // Detached: the destructor waits for running_ to reach zero instead.
      std::thread([this] { work(); }).detach();
      ++running_;
    } catch (const std::system_error&) {
      if (running_ == 0) return false;  // nobody would ever run it
    }
  }
  q_.push_back(std::move(task));
  cv_.notify_one();
  return true;
}

std::size_t boundedExecutor::pending() {
  std::lock_guard lock(mu_);
  return q_.size() + busy_;
}

void boundedExecutor::work() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (!cv_.wait_for(lock, linger_, [&] { return closing_ || !q_.empty(); }) || closing_) break;
    auto task = std::move(q_.front());
    q_.pop_front();
    ++busy_;
    lock.unlock();
    try {
      task();
    } catch (...) {
      // A command reports through events; a fault ends only that command.
    }
    task = nullptr;
    lock.lock();
    --busy_;
  }
  --running_;
  gone_.notify_all();
}

}  // namespace dorvel
