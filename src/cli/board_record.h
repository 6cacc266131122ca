#pragma once
// A record per board: at the end of each port's run, one JSON line ("event": "record", the last
// line for that port) that says which board got what, for the production line's books:
//
//   "usb"         what the system tells of the port (port_info.h): "kind", "vendor_product",
//                 "serial", "manufacturer", "description" (null where unknown)
//   "file"        the firmware file's name, "size" its bytes and "sha256" its digest (null when
//                 the run never came to a file, or it cannot be read)
//   "version"     the catalogue's version, for remote (null for flash)
//   "signer"      the signature's key id when it was checked (null when none was)
//   "start", "end"  when the run began and ended (as "time")
//   "bytes_sent"  the bytes of the image that the machine took
//   "ok", "cause" the verdict's (cause null when ok)

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/run_event.h"
#include "serial/port_info.h"
#include "services/json.h"

namespace qfu {

// What every port's record of one command shares.
class RecordContext {
 public:
  explicit RecordContext(std::vector<PortInfo> ports) : ports_(std::move(ports)) {}
  void set_firmware_file(const std::string& file);
  std::string firmware_file();
  void set_version(const std::string& version);
  std::string version();
  // What is known of `port`: its listed identity, else its name only.
  PortInfo port_info(const std::string& port) const;

 private:
  std::vector<PortInfo> ports_;
  std::string version_;
  std::mutex mutex_;
  std::string firmware_file_;
};

class BoardRecord {
 public:
  BoardRecord(std::shared_ptr<RecordContext> context, std::string port);
  // Hears the port's events; gives the record once, when the verdict comes.
  std::optional<Json> hear(const RunEvent& event);

 private:
  std::shared_ptr<RecordContext> context_;
  std::string port_;
  std::chrono::system_clock::time_point start_;
  std::string signer_;
  std::uint64_t bytes_sent_ = 0;
  bool done_ = false;
};

}  // namespace qfu
