#include "sim_options.h"

#include <charconv>
#include <iostream>
#include <stdexcept>

namespace qfu::sim {

const char* const usage_text =
    "Usage: machine-sim [options]\n"
    "Plays the machine on a pseudo-terminal and prints the path of the port to open.\n"
    "In normal mode it answers screen command lines; the keys \"c\" then \"1\" bring up the\n"
    "boot loader, which receives a mainboard image and then returns to normal mode.\n"
    "Blocks and chunks are counted from 1 in each transfer (block 0 / the opening line is 0).\n"
    "\n"
    "  --mainboard-out FILE   write each received mainboard image to FILE\n"
    "  --screen-out FILE      write the received screen image to FILE\n"
    "  --refuse K:N           refuse block or chunk K the first N times (repeatable)\n"
    "  --cancel K             answer block K with two CAN\n"
    "  --silent-after K       answer nothing after block or chunk K\n"
    "  --garbage K            send an unexpected byte or line before answering K\n"
    "  --hangup-after K       close the line after answering K\n"
    "  --refuse-first-eot     NAK the first EOT\n"
    "  --pace BAUD            pace the line at BAUD, 10 bits per byte (8N1)\n"
    "  --c-interval MS        period of the boot loader's C (default 1000)\n"
    "  --idle-after MS        drop bytes that are not a command, a partial line too, after\n"
    "                         MS of silence, and say so on standard error (default 250)\n"
    "  --boot                 start in boot mode\n"
    "  --verbose              print the machine's events on standard error\n"
    "  --help                 print this text\n"
    "\n"
    "A block 0 with a size (standard senders) makes the image exactly that long; a block 0\n"
    "with a name only keeps every received data block, fill bytes included.\n";

namespace {

long long number(const std::string& option, const std::string& text, long long min) {
  long long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < min)
    throw std::invalid_argument(option + ": not a number >= " + std::to_string(min) + ": \"" + text + "\"");
  return value;
}

}  // namespace

MachineSimOptions parse_options(const std::vector<std::string>& args, bool& help) {
  MachineSimOptions o;
  o.notice = [](const std::string& line) { std::cerr << "machine-sim: " << line << std::endl; };
  help = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw std::invalid_argument(a + " needs a value");
      return args[++i];
    };
    if (a == "--help" || a == "-h") {
      help = true;
    } else if (a == "--mainboard-out") {
      o.mainboard_out = value();
    } else if (a == "--screen-out") {
      o.screen_out = value();
    } else if (a == "--refuse") {
      const std::string& v = value();
      const auto colon = v.find(':');
      if (colon == std::string::npos) throw std::invalid_argument("--refuse wants K:N, got \"" + v + "\"");
      o.faults.refuse[static_cast<int>(number(a, v.substr(0, colon), 0))] =
          static_cast<int>(number(a, v.substr(colon + 1), 1));
    } else if (a == "--cancel") {
      o.faults.cancel_at = static_cast<int>(number(a, value(), 0));
    } else if (a == "--silent-after") {
      o.faults.silent_after = static_cast<int>(number(a, value(), 0));
    } else if (a == "--garbage") {
      o.faults.garbage_at = static_cast<int>(number(a, value(), 0));
    } else if (a == "--hangup-after") {
      o.faults.hangup_after = static_cast<int>(number(a, value(), 0));
    } else if (a == "--refuse-first-eot") {
      o.faults.refuse_first_eot = true;
    } else if (a == "--pace") {
      o.baud = static_cast<unsigned>(number(a, value(), 1));
    } else if (a == "--c-interval") {
      o.c_interval = std::chrono::milliseconds(number(a, value(), 1));
    } else if (a == "--idle-after") {
      o.idle_after = std::chrono::milliseconds(number(a, value(), 1));
    } else if (a == "--boot") {
      o.start_in_boot_mode = true;
    } else if (a == "--verbose") {
      o.log = [](const std::string& line) { std::cerr << "machine-sim: " << line << std::endl; };
    } else {
      throw std::invalid_argument("unknown option \"" + a + "\" (see --help)");
    }
  }
  return o;
}

}  // namespace qfu::sim
