#include "platform/side_file.h"

namespace qfu {

const WholeFile& WatchedSideFile::current() {
  // The stamp and the time are taken before the read: a change after them shows as another stamp
  // at the next look, or falls within the window that makes the file read again.
  std::optional<FileStamp> stamp = file_stamp(file_);
  const auto now = std::chrono::system_clock::now();
  const bool may_hide_a_change = stamp_ && read_at_ < stamp_->written + same_stamp_window;
  if (read_ && stamp == stamp_ && !may_hide_a_change) return content_;
  content_ = stamp ? read_side_file(file_) : WholeFile{WholeFile::Problem::missing, {}, {}};
  stamp_ = stamp;
  read_at_ = now;
  read_ = true;
  return content_;
}

}  // namespace qfu
