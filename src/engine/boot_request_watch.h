#pragma once
// What the listener hears while the boot-mode keys are typed, told apart: whether the boot loader
// has already asked for the image. It asks with C, and sends it again only a second later, so the
// C heard in the keys' tail is worth taking rather than draining.
//
// A C counts only when it came after the key "1" was begun and it is the last byte heard when the
// tail ends, with nothing waiting on the port behind it: a C inside the text a board prints
// (a menu line "Command...") is followed by more and never counts, and neither does a C that the
// running firmware sent before the key "1". Every byte is still drained and thrown away as before.

#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/bytes.h"

namespace qfu {

class BootRequestWatch {
 public:
  // Called right before the key "1" is written: what is heard from now on may be the request.
  void last_key_begun();
  // Called from the listener's thread with each batch it drained.
  void heard(const Bytes& data);
  // Once the listener has stopped: the last byte heard since last_key_begun is C, and
  // `bytes_waiting` (what the port holds that the listener has not read) is zero.
  bool request_heard(std::size_t bytes_waiting) const;

 private:
  mutable std::mutex mutex_;
  bool armed_ = false;
  std::optional<std::uint8_t> last_;  // the last byte heard since armed
};

}  // namespace qfu
