#pragma once
// Sends a screen firmware image through the command channel of the machine's running firmware:
// a bare "M2100" line, then chunks of up to 1024 bytes, each inside an "M2100 SD1 LCD.bin;"
// command naming its offset and length and closed by a CRC-16/GENIBUS and a line feed. Every
// line written is answered by a text line containing "success" or "fail". The input is discarded
// before every line written (the opening line too: what the running firmware printed before it,
// such as a start-up message with "fail" in it, is no answer), so that only an answer to it counts.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <istream>

#include "platform/bytes.h"
#include "protocol/byte_channel.h"

namespace qfu {

class Ticker;

class GModem {
 public:
  static constexpr std::size_t gmodem_packet_size = 1024;
  // Reply-timer limit, in ticks, of every wait.
  static constexpr int answer_limit = 5;

  // `tick` is the reply timer's period; the product uses one second. `discard` empties the input.
  GModem(GetL getl, PutC putc, std::chrono::milliseconds tick = std::chrono::seconds(1), Discard discard = {});

  // Sends the whole of `stream` and returns once its last chunk has been answered with success;
  // fails with a Failure otherwise. `length` only counts the chunks for `callback`. `retry` is the
  // most "fail" replies accepted for one chunk.
  void send(std::istream& stream, std::size_t length, TraceFunc func, int retry = 8, ProgressFunc callback = {});

  // CRC-16/GENIBUS of `data` starting from the register value `crc` (the result is inverted).
  static std::uint16_t calc_crc(const Bytes& data, std::uint16_t crc = 0xFFFF);
  // "M2100 SD1 LCD.bin;<offset>;<packet_size>;\n"
  static Bytes make_send_header(std::size_t offset, std::size_t packet_size);
  // The two CRC bytes of `data`, high byte first.
  static Bytes make_send_checksum(const Bytes& data);
  // Header, data, CRC over both, line feed.
  static Bytes make_frame(std::size_t offset, const Bytes& data);

 private:
  // The opening line's answer: a line containing "fail" is the accepted one.
  void wait_opening_answer(Ticker& ticker, const TraceFunc& func);
  // Writes one frame and waits for its success, writing it again after each fail.
  void send_chunk(Ticker& ticker, const Bytes& frame, int chunk_number, const TraceFunc& func, int retry);
  // Discards the input, then writes `line`.
  void put_line(const Bytes& line);

  GetL getl_;
  PutC putc_;
  Discard discard_;
  std::chrono::milliseconds tick_;
};

}  // namespace qfu
