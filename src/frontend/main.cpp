#include <string>
#include <vector>

#include "frontend/run.h"
#include "platform/platform.h"

#ifdef _WIN32
// The C runtime's own wildcard expansion stays off: its rules and order are
// not the program's (platform::program_arguments).
extern "C" {
int _dowildcard = 0;
}
#endif

int main(int argc, char** argv) {
  tarnwick::platform::init_console();
  tarnwick::platform::hold_console_at_exit();
  tarnwick::platform::raise_open_file_limit();
  const std::vector<std::string> args = tarnwick::platform::program_arguments(argc, argv);
  std::vector<const char*> pointers;
  pointers.reserve(args.size());
  for (const std::string& a : args) pointers.push_back(a.c_str());
  return tarnwick::platform::exit_status(tarnwick::run(static_cast<int>(pointers.size()), pointers.data()));
}
