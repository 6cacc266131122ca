// The two binary transfers over the client's port, and the progress line they write.
#include <spdlog/spdlog.h>

#include <cerrno>
#include <cstring>
#include <sstream>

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

}  // namespace

void FirmwareUpdator::upgrade_mainboard(const std::string& mainboard) {
  GetC getc = [this](std::size_t size) { return current_port()->read(size); };
  PutC putc = [this](const Bytes& data) { current_port()->write(data); };
  Discard discard = [this] { current_port()->discard_input(); };
  YModem sender(getc, putc, 0x00, 0x1A, options_.reply_tick, discard);
  // Sent from the bytes read before the machine was touched, never from the file again.
  const Bytes image = image_for(mainboard, mainboard_flash_size);
  auto stream = image_stream(image);
  sender.send(stream, image.size(), [this](const std::string& t) { data_received_handler(t); }, 8,
              [this](int total, int ok) { output_progress(total, ok); });
}

void FirmwareUpdator::upgrade_screen(const std::string& LCD) {
  GetL getl = [this] { return current_port()->readline(); };
  PutC putc = [this](const Bytes& data) { current_port()->write(data); };
  Discard discard = [this] { current_port()->discard_input(); };
  GModem sender(getl, putc, options_.reply_tick, discard);
  const Bytes image = image_for(LCD, firmware_file_limit);
  auto stream = image_stream(image);
  sender.send(stream, image.size(), [this](const std::string& t) { data_received_handler(t); }, 8,
              [this](int total, int ok) { output_progress(total, ok); });
}

void FirmwareUpdator::output_progress(int total_count, int ok_count) {
  // A sender never reports progress on an image without blocks; should one, it is complete.
  long long percent = total_count > 0 ? static_cast<long long>(ok_count) * 100 / total_count : 100;
  auto text = "Upgrading... " + std::to_string(percent) + "% \n";
  if (ok_count == 1)
    output_to_panel("progress", text);
  else
    replace_to_panel("progress", text);
}

}  // namespace qfu
