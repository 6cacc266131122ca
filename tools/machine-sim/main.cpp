// machine-sim: plays the machine on a pseudo-terminal. The first line of standard output is the
// path of the port to open; the program runs until interrupted or until its line was closed.

#include <csignal>
#include <iostream>
#include <thread>

#include "machine_sim.h"

int main(int argc, char** argv) {
  bool help = false;
  qfu::sim::MachineSimOptions options;
  try {
    options = qfu::sim::parse_options(std::vector<std::string>(argv + 1, argv + argc), help);
  } catch (const std::exception& e) {
    std::cerr << "machine-sim: " << e.what() << "\n";
    return 2;
  }
  if (help) {
    std::cout << qfu::sim::usage_text;
    return 0;
  }

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before any thread starts: only sigtimedwait sees them

  qfu::sim::MachineSim sim(options);
  try {
    sim.start();
  } catch (const std::exception& e) {
    std::cerr << "machine-sim: " << e.what() << "\n";
    return 1;
  }
  std::cout << sim.port_path() << std::endl;

  const timespec slice{0, 200'000'000};
  while (sim.line_up()) {
    if (sigtimedwait(&signals, nullptr, &slice) > 0) break;
  }
  sim.stop();
  return 0;
}
