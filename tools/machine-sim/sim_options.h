#pragma once
// What the simulated machine does: where it writes the images it receives, the faults it
// injects and the pace of its line.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qfu::sim {

// Faults are tied to a block or chunk by its ordinal k in the running transfer: the mainboard's
// data blocks count 1, 2, 3, ... without wrapping (block 0 is k = 0); the screen's chunks count
// from 1 by offset (offset / 1024 + 1), the opening line being k = 0.
struct Faults {
  std::map<int, int> refuse;            // k -> how many times the first arrivals of k are refused
  std::optional<int> cancel_at;         // answer block k with two CAN and end the transfer
  std::optional<int> silent_after;      // answer k, then answer nothing more in this transfer
  std::optional<int> garbage_at;        // send an unexpected byte (a line in normal mode) before answering k
  std::optional<int> hangup_after;      // answer k, then close the line for good
  bool refuse_first_eot = false;        // NAK the first EOT of each transfer
};

struct MachineSimOptions {
  std::filesystem::path mainboard_out;  // empty: the received mainboard image is kept in memory only
  std::filesystem::path screen_out;     // empty: likewise for the screen image
  Faults faults;
  unsigned baud = 0;                    // 0: unpaced; else each byte takes 10 bit times (8N1)
  std::chrono::milliseconds c_interval = std::chrono::seconds(1);  // the boot loader's C period
  bool start_in_boot_mode = false;
  // In normal mode, bytes that are not a command (a partial line among them) are dropped once the
  // line has been silent this long, and the machine is idle again. Shorter than the tool's 0.3 s
  // from opening the port to the key "c", longer than its 0.1 s between "c" and "1".
  std::chrono::milliseconds idle_after{250};
  // Receives one line per event of the machine (for --verbose); may be empty.
  std::function<void(const std::string&)> log;
  // Receives what the machine tells its operator whether verbose or not (bytes that were dropped);
  // machine-sim prints it on standard error. May be empty.
  std::function<void(const std::string&)> notice;
};

// Parses the command line of machine-sim; fails with std::invalid_argument and a clear text.
// Sets `help` when --help was given.
MachineSimOptions parse_options(const std::vector<std::string>& args, bool& help);

extern const char* const usage_text;

}  // namespace qfu::sim
