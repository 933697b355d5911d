/*
 * Prepares the console first, then turns the run's status into the process's.
 */
#include "frontend/run.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  tarnwick::platform::init_console();
  return tarnwick::platform::exit_status(tarnwick::run(argc, argv));
}
