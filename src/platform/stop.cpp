// The stop request of a run, shared by the signal handlers of both systems
// and the run's own flow: one atomic value, which a handler may set.
#include <atomic>

#include "platform/platform.h"

namespace tarnwick::platform {

namespace {

// Lock-free, so that a signal handler may touch it.
std::atomic<int> stop_cause{static_cast<int>(StopCause::kNone)};
static_assert(std::atomic<int>::is_always_lock_free);

}  // namespace

StopCause stop_requested() { return static_cast<StopCause>(stop_cause.load()); }

void request_stop(StopCause cause) {
  int none = static_cast<int>(StopCause::kNone);
  stop_cause.compare_exchange_strong(none, static_cast<int>(cause));
}

}  // namespace tarnwick::platform
