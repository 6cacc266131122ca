// The two binary transfers over the client's port, and the progress they report.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <sstream>
#include <utility>

#include "engine/firmware_updator.h"
#include "platform/failure.h"
#include "platform/path_text.h"
#include "platform/whole_file.h"
#include "protocol/gmodem.h"
#include "protocol/ymodem.h"

namespace qfu {
namespace {

std::string failure_for(const std::string& path, const WholeFile& file, const std::string& limit_text) {
  switch (file.problem) {
    case WholeFile::Problem::missing:
      return "the firmware file " + path + " does not exist";
    case WholeFile::Problem::folder:
      return "the firmware file " + path + " is a folder";
    case WholeFile::Problem::not_regular:
      return "the firmware file " + path + " is not a regular file";
    case WholeFile::Problem::unreadable:
      return "cannot read the firmware file " + path + ": " + file.reason;
    case WholeFile::Problem::too_big:
      return "the firmware file " + path + " is larger than " + limit_text;
    case WholeFile::Problem::none:
      break;
  }
  return "the firmware file " + path + " is empty";
}

}  // namespace

std::shared_ptr<SerialPort> FirmwareUpdator::current_port() const {
  auto p = client()->serial();
  if (!p) throw Failure("serial port no longer available");
  return p;
}

void FirmwareUpdator::load_firmware_image(const std::string& firmware_file, std::size_t limit,
                                          const std::string& limit_text) {
  image_.reset();
  WholeFile file = read_whole_file(path_from_text(firmware_file), limit);
  if (file.problem != WholeFile::Problem::none || file.bytes.empty())
    throw Failure(failure_for(firmware_file, file, limit_text));
  image_ = std::move(file.bytes);
  image_path_ = firmware_file;
}

Bytes FirmwareUpdator::image_for(const std::string& path, std::size_t limit) {
  if (image_ && image_path_ == path) return *image_;
  WholeFile file = read_whole_file(path_from_text(path), limit);
  if (file.problem != WholeFile::Problem::none) {
    spdlog::error("{}", failure_for(path, file, std::to_string(limit) + " bytes"));
    throw Failure("cannot open firmware");
  }
  return std::move(file.bytes);
}

namespace {

std::istringstream image_stream(const Bytes& image) {
  return std::istringstream(std::string(image.begin(), image.end()), std::ios::binary);
}

// What a transfer's channel saw, so that a failure of the sender is told by its cause: the port
// failed under it, the receiver's last answer was a refusal, or no answer came.
class ChannelWatch {
 public:
  template <class Call>
  auto port(Call call) {
    try {
      return call();
    } catch (...) {
      port_failed_ = true;
      throw;
    }
  }
  // A read: whatever it returns, empty when nothing came within the port's read time-out.
  Bytes read(const std::function<Bytes()>& call) {
    Bytes got = port(call);
    answered_ = !got.empty();
    return got;
  }
  FailureCause cause() const {
    if (port_failed_) return FailureCause::port;
    return answered_ ? FailureCause::transfer_refused : FailureCause::boot_loader_silent;
  }

 private:
  bool port_failed_ = false;
  bool answered_ = false;  // the last read held an answer
};

}  // namespace

void FirmwareUpdator::upgrade_mainboard(const std::string& mainboard) {
  ChannelWatch watch;
  GetC getc = [this, &watch](std::size_t size) { return watch.read([&] { return current_port()->read(size); }); };
  PutC putc = [this, &watch](const Bytes& data) { watch.port([&] { current_port()->write(data); }); };
  Discard discard = [this, &watch] { watch.port([&] { current_port()->discard_input(); }); };
  YModem sender(getc, putc, 0x00, 0x1A, options_.reply_tick, discard);
  // The boot loader's first C was heard in the keys' tail: block 0 goes out at once.
  if (std::exchange(boot_request_taken_, false)) sender.request_taken();
  // Sent from the bytes read before the machine was touched, never from the file again.
  cause_ = FailureCause::refused_image;
  const Bytes image = image_for(mainboard, mainboard_flash_size);
  auto stream = image_stream(image);
  try {
    sender.send(stream, image.size(), [this](const std::string& t) { data_received_handler(t); }, 8,
                [this](int total, int ok) { output_progress(total, ok, YModem::ymodem_packet_size); });
  } catch (...) {
    cause_ = watch.cause();
    throw;
  }
}

void FirmwareUpdator::upgrade_screen(const std::string& LCD) {
  ChannelWatch watch;
  GetL getl = [this, &watch] { return watch.read([&] { return current_port()->readline(); }); };
  PutC putc = [this, &watch](const Bytes& data) { watch.port([&] { current_port()->write(data); }); };
  Discard discard = [this, &watch] { watch.port([&] { current_port()->discard_input(); }); };
  GModem sender(getl, putc, options_.reply_tick, discard);
  cause_ = FailureCause::refused_image;
  const Bytes image = image_for(LCD, firmware_file_limit);
  auto stream = image_stream(image);
  try {
    sender.send(stream, image.size(), [this](const std::string& t) { data_received_handler(t); }, 8,
                [this](int total, int ok) { output_progress(total, ok, GModem::gmodem_packet_size); });
  } catch (...) {
    cause_ = watch.cause();
    throw;
  }
}

void FirmwareUpdator::output_progress(int total_count, int ok_count, std::size_t block_size) {
  const auto bytes = [&](int blocks) { return static_cast<std::uint64_t>(std::max(blocks, 0)) * block_size; };
  report(RunProgress{bytes(ok_count), bytes(total_count), ok_count == 1});
}

}  // namespace qfu
