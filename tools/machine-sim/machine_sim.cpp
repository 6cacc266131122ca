#include "machine_sim.h"

#include <sys/prctl.h>

#include <charconv>
#include <fstream>
#include <map>

#include "protocol/crc16.h"
#include "sim_line.h"

namespace qfu::sim {

namespace {

using Clock = SimLine::Clock;
using namespace std::chrono_literals;

constexpr std::uint8_t SOH = 0x01, STX = 0x02, EOT = 0x04, ACK = 0x06, NAK = 0x15, CAN = 0x18, C = 'C';
constexpr auto byte_timeout = 2s;   // longest gap inside a block, a chunk or a line
constexpr auto poll_slice = 50ms;   // how often idle loops look at the stop request
constexpr auto silent_end = 5s;     // a silenced transfer ends after this much quiet

const std::string chunk_prefix = "M2100 SD1 LCD.bin;";

void write_file(const std::filesystem::path& path, const Bytes& data) {
  if (path.empty()) return;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

bool parse_size(std::string_view text, std::size_t& value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty() && text[0] != '+';
}

}  // namespace

MachineSim::MachineSim(MachineSimOptions options)
    : options_(std::move(options)), chunk_refusals_left_(options_.faults.refuse) {}

MachineSim::~MachineSim() { stop(); }

void MachineSim::start() {
  line_ = std::make_unique<SimLine>(options_.baud);
  path_ = line_->path();
  {
    std::lock_guard lock(mutex_);
    boot_ = options_.start_in_boot_mode;
    up_ = true;
  }
  thread_ = std::thread([this] { run(); });
}

void MachineSim::stop() {
  if (line_) line_->request_stop();
  if (thread_.joinable()) thread_.join();
}

bool MachineSim::in_boot_mode() const {
  std::lock_guard lock(mutex_);
  return boot_;
}
bool MachineSim::line_up() const {
  std::lock_guard lock(mutex_);
  return up_;
}
Bytes MachineSim::mainboard_image() const {
  std::lock_guard lock(mutex_);
  return mainboard_;
}
int MachineSim::mainboard_transfers() const {
  std::lock_guard lock(mutex_);
  return mainboard_transfers_;
}
Bytes MachineSim::screen_image() const {
  std::lock_guard lock(mutex_);
  return screen_;
}
int MachineSim::screen_chunks() const {
  std::lock_guard lock(mutex_);
  return screen_chunks_;
}

bool MachineSim::wait_for_mainboard_transfers(int count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return mainboard_transfers_ >= count; });
}

void MachineSim::log(const std::string& text) const {
  if (options_.log) options_.log(text);
}
void MachineSim::notice(const std::string& text) const {
  if (options_.notice) options_.notice(text);
}

void MachineSim::set_boot(bool boot) {
  {
    std::lock_guard lock(mutex_);
    boot_ = boot;
  }
  changed_.notify_all();
  log(boot ? "boot loader up" : "normal mode");
}

void MachineSim::run() {
  ::prctl(PR_SET_TIMERSLACK, 1UL);  // paced bytes are 87 us apart at 115200 baud: wake on time
  while (!line_->stopping() && !hung_up_) {
    if (in_boot_mode())
      run_boot();
    else
      run_normal();
  }
  if (hung_up_) {
    line_->hang_up();
    std::lock_guard lock(mutex_);
    up_ = false;
  }
  changed_.notify_all();
}

// ---- normal mode: the running firmware's command lines ----

void MachineSim::run_normal() {
  std::string line;        // the line being received
  std::size_t dropped = 0; // bytes of whole lines that were not a command, since the machine was idle
  auto last_byte = Clock::now();
  // What is held is dropped once the line has been silent for idle_after, as the firmware's
  // command reader does: a partial line of bytes that are not its protocol (avrdude's STK500v2
  // sign-on, HEX text cut short) would otherwise keep the keys "c", "1" from starting a line.
  auto idle_again = [&] {
    const std::size_t count = dropped + line.size();
    line.clear();
    dropped = 0;
    notice(std::to_string(count) + (count == 1 ? " byte that is not a command was" : " bytes that are not a command were") +
           " dropped after " + std::to_string(options_.idle_after.count()) + " ms of silence; back to idle");
  };
  while (!line_->stopping() && !hung_up_) {
    const bool holding = dropped > 0 || !line.empty();
    const auto now = Clock::now();
    auto b = line_->get(holding ? std::min(now + poll_slice, last_byte + options_.idle_after) : now + poll_slice);
    // Silence is measured between arrivals, so a machine thread that runs late never takes the
    // bytes of one burst for a line that fell silent.
    const auto heard = b ? line_->last_arrival() : Clock::now();
    if (holding && heard - last_byte >= options_.idle_after) idle_again();  // before a late byte, too
    if (!b) continue;
    last_byte = heard;
    if (*b == '1' && line == "c") {
      set_boot(true);
      return;
    }
    line.push_back(static_cast<char>(*b));
    if (*b == '\n') {
      if (line == "M2100\n") {
        log("opening line");
        {
          std::lock_guard lock(mutex_);
          screen_.clear();
          screen_chunks_ = 0;
        }
        chunk_refusals_left_ = options_.faults.refuse;
        write_file(options_.screen_out, {});
        line_->put(to_bytes("fail\n"));
      } else if (line.rfind(chunk_prefix, 0) == 0) {
        if (!handle_chunk(line)) return;
      } else {
        dropped += line.size();
      }
      line.clear();
    } else if (line.size() > 4096) {
      dropped += line.size();
      line.clear();
    }
  }
}

// Reads the chunk's data, CRC and line end after its header line and answers it; false when the
// transfer was silenced (the rest of this session is discarded).
bool MachineSim::handle_chunk(const std::string& header) {
  const std::string fields = header.substr(chunk_prefix.size(), header.size() - chunk_prefix.size() - 1);
  const auto semi = fields.find(';');
  std::size_t offset = 0, length = 0;
  const bool parsed = semi != std::string::npos && fields.size() > semi + 1 && fields.back() == ';' &&
                      parse_size(std::string_view(fields).substr(0, semi), offset) &&
                      parse_size(std::string_view(fields).substr(semi + 1, fields.size() - semi - 2), length) &&
                      length >= 1 && length <= 1024;
  const int k = static_cast<int>(offset / 1024 + 1);
  bool ok = parsed;
  Bytes frame = to_bytes(header);
  if (parsed) {
    for (std::size_t i = 0; i < length + 3; ++i) {
      auto b = line_->get(Clock::now() + byte_timeout);
      if (!b) {
        ok = false;
        break;
      }
      frame.push_back(*b);
    }
  }
  if (ok) {
    const std::size_t covered = frame.size() - 3;
    const std::uint16_t crc = static_cast<std::uint16_t>(frame[covered] << 8 | frame[covered + 1]);
    ok = frame.back() == '\n' &&
         static_cast<std::uint16_t>(~crc16_update(0xFFFF, frame.data(), covered)) == crc;
  }

  auto& faults = options_.faults;
  if (faults.garbage_at == k) line_->put(to_bytes("echo: busy\n"));
  if (ok && chunk_refusals_left_[k] > 0) {
    --chunk_refusals_left_[k];
    ok = false;
    log("chunk " + std::to_string(k) + " refused on purpose");
  }
  if (ok) {
    std::lock_guard lock(mutex_);
    const Bytes data(frame.end() - 3 - static_cast<std::ptrdiff_t>(length), frame.end() - 3);
    if (screen_.size() < offset + length) screen_.resize(offset + length, 0);
    std::copy(data.begin(), data.end(), screen_.begin() + static_cast<std::ptrdiff_t>(offset));
    ++screen_chunks_;
  }
  if (ok && !options_.screen_out.empty()) write_file(options_.screen_out, screen_image());
  line_->put(to_bytes(ok ? "success\n" : "fail\n"));
  log("chunk " + std::to_string(k) + (ok ? " success" : " fail"));

  if (faults.hangup_after == k) {
    log("closing the line");
    hung_up_ = true;
    return false;
  }
  if (faults.silent_after == k) {
    log("falling silent");
    auto quiet_since = Clock::now();
    while (!line_->stopping() && Clock::now() - quiet_since < silent_end)
      if (line_->get(Clock::now() + poll_slice)) quiet_since = Clock::now();
    faults.silent_after.reset();
    return false;
  }
  return true;
}

// ---- boot mode: the boot loader's block receiver ----

void MachineSim::run_boot() {
  auto& faults = options_.faults;
  std::map<int, int> refusals_left = faults.refuse;
  bool eot_refused = false;
  bool silent = false;
  bool have_block0 = false;
  bool closing = false;             // EOT accepted from a standard sender: the closing block 0 is due
  std::optional<std::size_t> size;  // from a standard block 0
  int ordinal = 0;                  // data blocks accepted so far
  std::uint8_t last_number = 0;
  Bytes image;
  auto next_c = Clock::now();
  auto last_heard = Clock::now();

  auto finish = [&](bool complete) {
    if (complete) {
      if (size && image.size() > *size) image.resize(*size);
      write_file(options_.mainboard_out, image);
      {
        // The count and the return to normal mode change together: whoever sees the transfer
        // counted also sees the machine out of its boot loader.
        std::lock_guard lock(mutex_);
        mainboard_ = image;
        ++mainboard_transfers_;
        boot_ = false;
      }
      log("mainboard image received, " + std::to_string(image.size()) + " bytes");
    }
    set_boot(false);
  };

  while (!line_->stopping() && !hung_up_) {
    const auto now = Clock::now();
    if ((!have_block0 || closing) && now >= next_c) {
      line_->put({C});
      next_c = now + options_.c_interval;
    }
    const auto deadline = (!have_block0 || closing) ? std::min(next_c, now + poll_slice) : now + poll_slice;
    auto start = line_->get(deadline);
    if (!start) {
      if (closing && Clock::now() - last_heard > 10s) return finish(true);  // no closing block 0 came
      if (silent && Clock::now() - last_heard > silent_end) return finish(false);
      if (have_block0 && !silent && Clock::now() - last_heard > 60s) return finish(false);  // sender gone
      continue;
    }
    last_heard = Clock::now();
    if (silent) continue;

    if (*start == CAN) {
      // A sender aborts with CAN bytes in a row (two): the rest of them belongs to the abort, not
      // to what the running firmware reads next, where it would spoil the boot-mode keys.
      while (auto more = line_->get(Clock::now() + 100ms))
        if (*more != CAN) break;
      log("transfer cancelled by the sender");
      return finish(false);
    }
    if (*start == EOT && have_block0 && !closing) {
      if (faults.refuse_first_eot && !eot_refused) {
        eot_refused = true;
        line_->put({NAK});
        continue;
      }
      if (!size) {
        // Stored before it is answered: whoever hears the last ACK finds the image in place.
        finish(true);
        line_->put({ACK});
        return;
      }
      line_->put({ACK});
      closing = true;  // a standard sender closes the batch with an empty block 0
      next_c = Clock::now();
      continue;
    }
    if (*start != SOH && *start != STX) continue;  // noise between blocks

    const std::size_t data_size = *start == SOH ? 128 : 1024;
    Bytes body;  // number, complement, data, CRC
    for (std::size_t i = 0; i < data_size + 4; ++i) {
      auto b = line_->get(Clock::now() + byte_timeout);
      if (!b) break;
      body.push_back(*b);
    }
    last_heard = Clock::now();
    const bool complete = body.size() == data_size + 4;
    const bool intact = complete && body[1] == static_cast<std::uint8_t>(0xFF - body[0]) &&
                        crc16_update(0, body.data() + 2, data_size + 2) == 0;
    if (!intact) {
      line_->drain();
      line_->put({NAK});
      log("damaged block refused");
      continue;
    }
    const std::uint8_t number = body[0];
    const Bytes data(body.begin() + 2, body.end() - 2);

    if (!have_block0 || closing) {
      if (number != 0) {
        line_->put({NAK});
        continue;
      }
      if (closing) {
        finish(true);
        line_->put({ACK});
        return;
      }
      int k = 0;
      if (faults.garbage_at == k) line_->put({'?'});
      if (refusals_left[k] > 0) {
        --refusals_left[k];
        line_->put({NAK});
        continue;
      }
      if (faults.cancel_at == k) {
        line_->put({CAN, CAN});
        return finish(false);
      }
      const auto name_end = std::find(data.begin(), data.end(), 0);
      const std::string name(data.begin(), name_end);
      if (name_end != data.end()) {
        const auto size_begin = name_end + 1;
        const auto size_end = std::find_if(size_begin, data.end(), [](std::uint8_t c) { return c < '0' || c > '9'; });
        std::size_t value = 0;
        if (size_end != size_begin && parse_size(std::string(size_begin, size_end), value)) size = value;
      }
      have_block0 = true;
      log("block 0: \"" + name + "\"" + (size ? ", " + std::to_string(*size) + " bytes" : ""));
      line_->put({ACK, C});
      if (faults.hangup_after == k) {
        hung_up_ = true;
        return;
      }
      if (faults.silent_after == k) silent = true;
      continue;
    }

    if (number == last_number) {  // our ACK was lost: the same block again
      line_->put({ACK});
      continue;
    }
    if (number != static_cast<std::uint8_t>(last_number + 1)) {
      line_->put({NAK});
      log("block " + std::to_string(number) + " out of order");
      continue;
    }
    const int k = ordinal + 1;
    if (faults.garbage_at == k) line_->put({'?'});
    if (refusals_left[k] > 0) {
      --refusals_left[k];
      line_->put({NAK});
      log("block " + std::to_string(k) + " refused on purpose");
      continue;
    }
    if (faults.cancel_at == k) {
      line_->put({CAN, CAN});
      log("cancelling at block " + std::to_string(k));
      return finish(false);
    }
    image.insert(image.end(), data.begin(), data.end());
    ordinal = k;
    last_number = number;
    line_->put({ACK});
    if (faults.hangup_after == k) {
      log("closing the line");
      hung_up_ = true;
      return;
    }
    if (faults.silent_after == k) {
      log("falling silent");
      silent = true;
    }
  }
}

}  // namespace qfu::sim
