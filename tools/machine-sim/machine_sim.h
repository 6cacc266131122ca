#pragma once
// A simulated machine on a pseudo-terminal, for tests and for rehearsing an upgrade.
//
// Normal mode (the running firmware): what arrives is discarded, except command lines. The bare
// line "M2100\n" is answered with "fail\n"; a chunk "M2100 SD1 LCD.bin;<offset>;<length>;\n",
// <length> data bytes, the CRC-16/GENIBUS of header and data (high byte first) and "\n" is stored
// at <offset> of the screen image and answered "success\n", or "fail\n" when its CRC, length or
// line end is wrong. The opening line starts a new screen image. Bytes that are not a command are
// dropped, a partial line too once the line has been silent for `idle_after`; then the machine is
// idle again and says so (a notice).
//
// The key "c" followed by the key "1" (single bytes, at the start of a line) bring up the boot
// loader: it sends C at once and then every `c_interval` until block 0 arrives, checks each block's
// number, complement and CRC, answers ACK or NAK, accepts EOT and returns to normal mode; the image
// is stored before the last ACK of the transfer is sent. A block 0 that carries a size (standard
// senders) makes the image that long, and is followed by C and the closing empty block 0; a
// block 0 that carries only a name keeps every data block whole.
//
//   qfu::sim::MachineSim sim(options);   // see sim_options.h
//   sim.start();                         // sim.port_path() is the port to open
//   ... run the tool against sim.port_path() ...
//   sim.mainboard_image();               // the last complete mainboard image
//   sim.stop();                          // also done by the destructor

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/bytes.h"
#include "sim_options.h"

namespace qfu::sim {

class SimLine;

class MachineSim {
 public:
  explicit MachineSim(MachineSimOptions options = {});
  ~MachineSim();
  MachineSim(const MachineSim&) = delete;
  MachineSim& operator=(const MachineSim&) = delete;

  // Opens the pseudo-terminal and starts the machine's thread; port_path() is valid afterwards.
  void start();
  // Ends the machine's thread promptly, whatever it was doing. Idempotent.
  void stop();

  const std::string& port_path() const { return path_; }
  bool in_boot_mode() const;
  // False once the line was closed (a --hangup-after fault).
  bool line_up() const;

  // The last complete mainboard image (empty until one arrived) and how many have arrived.
  Bytes mainboard_image() const;
  int mainboard_transfers() const;
  // The screen image as received so far since the last opening line, and the chunks accepted.
  Bytes screen_image() const;
  int screen_chunks() const;

  // Waits until `count` mainboard images have arrived; false when `timeout` passed first.
  bool wait_for_mainboard_transfers(int count, std::chrono::milliseconds timeout) const;

 private:
  void run();
  void run_normal();
  void run_boot();
  bool handle_chunk(const std::string& header);
  void log(const std::string& text) const;
  void notice(const std::string& text) const;
  void set_boot(bool boot);

  MachineSimOptions options_;
  std::unique_ptr<SimLine> line_;
  std::string path_;
  std::thread thread_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool boot_ = false;
  bool up_ = false;
  Bytes mainboard_;
  int mainboard_transfers_ = 0;
  Bytes screen_;
  int screen_chunks_ = 0;
  // Machine thread only:
  bool hung_up_ = false;
  std::map<int, int> chunk_refusals_left_;  // refusals still due in this screen session
};

}  // namespace qfu::sim
