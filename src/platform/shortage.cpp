#include "platform/shortage.h"

#include "platform/platform.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>

namespace tarnwick::platform {

namespace {

// A descriptor closed by other means (a stream, a listing of another layer)
// is seen after one such pause; a run that closes nothing for the give-up
// time has nothing in flight left to finish.
constexpr std::chrono::milliseconds kPause{20};
constexpr std::chrono::milliseconds kGiveUp{10000};

std::atomic<std::uint64_t> closes{0};
std::atomic<unsigned> waiters{0};
std::mutex mu;
std::condition_variable closed;

}  // namespace

bool is_shortage(const Failure& f) { return f.cause == Cause::kShortage; }

void descriptor_closed() {
  closes.fetch_add(1, std::memory_order_relaxed);
  if (waiters.load(std::memory_order_relaxed) == 0) return;
  const std::lock_guard lock(mu);
  closed.notify_all();
}

bool ShortageWait::again(bool short_now) {
  if (!short_now) return false;
  const int saved = errno;
  if (!started_) {
    started_ = true;
    seen_ = closes.load(std::memory_order_relaxed);
  }
  waiters.fetch_add(1, std::memory_order_relaxed);
  {
    std::unique_lock lock(mu);
    closed.wait_for(lock, kPause, [this] { return closes.load(std::memory_order_relaxed) != seen_; });
  }
  waiters.fetch_sub(1, std::memory_order_relaxed);
  const std::uint64_t now = closes.load(std::memory_order_relaxed);
  if (now != seen_) {
    seen_ = now;
    idle_ = {};
  } else {
    idle_ += kPause;
  }
  errno = saved;
  return idle_ < kGiveUp;
}

}  // namespace tarnwick::platform
