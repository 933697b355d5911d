// Inside the platform layer: an open that finds no descriptor free, because
// the program holds as many as it may or the system has none left, waits for
// the program to close one and tries again, rather than failing the file it
// was meant for.
#pragma once

#include <chrono>
#include <cstdint>

namespace tarnwick::platform {

// Called whenever the program closes a descriptor (or a folder listing).
void descriptor_closed();

// One open's waits. `again(short_now)` is asked after each failed try with
// whether that try found no descriptor free: it waits for a descriptor to be
// closed (or a short while, for one that goes by other means) and answers
// true to try again, or false once nothing has been closed anywhere in the
// program for so long that waiting longer would not help. It keeps errno.
class ShortageWait {
 public:
  bool again(bool short_now);

 private:
  std::uint64_t seen_ = 0;
  bool started_ = false;
  std::chrono::milliseconds idle_{0};
};

}  // namespace tarnwick::platform
