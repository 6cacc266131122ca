#pragma once
// A text stream that leads every line written to it with a prefix, such as "[/dev/ttyUSB0] ",
// before it passes the text on whole: one port's lines among several ports' on one output.

#include <mutex>
#include <string>
#include <string_view>

#include "frontend/text_stream.h"

namespace qfu {

class LinePrefixStream final : public TextStream {
 public:
  LinePrefixStream(TextStream& out, std::string prefix) : out_(out), prefix_(std::move(prefix)) {}

  void write(std::string_view text) override {
    std::string prefixed;
    std::lock_guard lock(mutex_);
    for (const char c : text) {
      if (at_line_start_) prefixed += prefix_;
      prefixed += c;
      at_line_start_ = c == '\n';
    }
    out_.write(prefixed);
  }

 private:
  TextStream& out_;
  const std::string prefix_;
  std::mutex mutex_;
  bool at_line_start_ = true;
};

}  // namespace qfu
