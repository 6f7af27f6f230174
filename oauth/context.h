// A cancellation and deadline signal shared between a caller and the work
// it started. Safe to use from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace dorvel::oauth {

// The two texts a context ends with.
inline constexpr std::string_view contextCanceled = "context canceled";
inline constexpr std::string_view deadlineExceeded = "context deadline exceeded";

class context {
 public:
  using clock = std::chrono::steady_clock;

  explicit context(clock::time_point deadline) : deadline_(deadline) {}
  static std::shared_ptr<context> withTimeout(clock::duration d) {
    return std::make_shared<context>(clock::now() + d);
  }

  context(const context&) = delete;
  context& operator=(const context&) = delete;

  void cancel() {
    std::lock_guard lock(mu_);
    if (!err_) err_ = std::string(contextCanceled);
    cv_.notify_all();
  }

  // The reason the context ended, or nothing while it is still live.
  std::optional<std::string> err() {
    std::lock_guard lock(mu_);
    expireLocked();
    return err_;
  }

  // Waits until the context ends or `d` passes; true when it has ended.
  template <class Rep, class Period>
  bool waitFor(std::chrono::duration<Rep, Period> d) {
    std::unique_lock lock(mu_);
    auto until = std::min(deadline_, clock::now() + std::chrono::duration_cast<clock::duration>(d));
    cv_.wait_until(lock, until, [&] { return err_.has_value() || clock::now() >= deadline_; });
    expireLocked();
    return err_.has_value();
  }

  clock::time_point deadline() const { return deadline_; }

 private:
  void expireLocked() {
    if (!err_ && clock::now() >= deadline_) err_ = std::string(deadlineExceeded);
  }

  const clock::time_point deadline_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<std::string> err_;
};

}  // namespace dorvel::oauth
