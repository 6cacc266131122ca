// The two binary transfers over the client's port, and the progress line they write.
#include <spdlog/spdlog.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "engine/firmware_updator.h"
#include "platform/failure.h"
#include "protocol/gmodem.h"
#include "protocol/ymodem.h"

namespace qfu {
namespace {

// The image opened for reading as bytes, and its size; `why` tells what went wrong otherwise.
struct OpenImage {
  std::ifstream stream;
  std::size_t size = 0;
  std::string why;
  explicit OpenImage(const std::string& path) {
    errno = 0;
    stream.open(path, std::ios::binary);
    if (!stream.is_open()) {
      why = "cannot open " + path + ": " + (errno ? std::strerror(errno) : "unknown reason");
      return;
    }
    std::error_code ec;
    auto n = std::filesystem::file_size(path, ec);
    if (ec) {
      why = "cannot take the size of " + path + ": " + ec.message();
      stream.close();
      return;
    }
    size = static_cast<std::size_t>(n);
  }
  bool ok() const { return why.empty(); }
};

}  // namespace

std::shared_ptr<SerialPort> FirmwareUpdator::current_port() const {
  auto p = client()->serial();
  if (!p) throw Failure("serial port no longer available");
  return p;
}

void FirmwareUpdator::upgrade_mainboard(const std::string& mainboard) {
  GetC getc = [this](std::size_t size) { return current_port()->read(size); };
  PutC putc = [this](const Bytes& data) { current_port()->write(data); };
  YModem sender(getc, putc, 0x00, 0x1A, options_.reply_tick);
  OpenImage image(mainboard);
  if (!image.ok()) throw Failure("cannot open firmware");
  // The stream closes when `image` goes, whether send succeeded or failed.
  sender.send(image.stream, image.size, [this](const std::string& t) { data_received_handler(t); }, 8,
              [this](int total, int ok) { output_progress(total, ok); });
}

void FirmwareUpdator::upgrade_screen(const std::string& LCD) {
  GetL getl = [this] { return current_port()->readline(); };
  PutC putc = [this](const Bytes& data) { current_port()->write(data); };
  GModem sender(getl, putc, options_.reply_tick);
  OpenImage image(LCD);
  if (!image.ok()) {
    spdlog::error("{}", image.why);
    throw Failure("cannot open firmware");
  }
  sender.send(image.stream, image.size, [this](const std::string& t) { data_received_handler(t); }, 8,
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
