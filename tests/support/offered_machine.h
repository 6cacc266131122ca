#pragma once
// A simulated machine for window tests: started, and offered as the only port by the test's port
// lister. Its boot loader asks for block 0 every 100 ms, so a run does not wait a second for it.

#include <chrono>
#include <memory>

#include "machine_sim.h"

namespace qfu::test {

template <class Lister>
std::unique_ptr<sim::MachineSim> offer_machine(Lister& ports) {
  sim::MachineSimOptions options;
  options.c_interval = std::chrono::milliseconds(100);
  auto machine = std::make_unique<sim::MachineSim>(options);
  machine->start();
  ports.set_ports({machine->port_path()});
  return machine;
}

// An image whose bytes follow a pattern, so a shifted or lost byte shows.
template <class Image>
Image patterned_image(std::size_t size) {
  Image image(size, 0);
  for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<typename Image::value_type>(i * 7 + 3);
  return image;
}

}  // namespace qfu::test
