#include "engine/boot_request_watch.h"

namespace qfu {

namespace {
constexpr std::uint8_t request = 'C';
}  // namespace

void BootRequestWatch::last_key_begun() {
  std::lock_guard lock(mutex_);
  armed_ = true;
  last_.reset();
}

void BootRequestWatch::heard(const Bytes& data) {
  std::lock_guard lock(mutex_);
  if (armed_ && !data.empty()) last_ = data.back();
}

bool BootRequestWatch::request_heard(std::size_t bytes_waiting) const {
  std::lock_guard lock(mutex_);
  return bytes_waiting == 0 && last_ == request;
}

}  // namespace qfu
