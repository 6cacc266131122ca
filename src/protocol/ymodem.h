#pragma once
// Sends one binary firmware image to the mainboard's boot loader: the receiver asks with C,
// block 0 carries the fixed name "Firmware" (no size, no date), then the image travels in
// numbered 1024-byte blocks (the last one filled up with `pad`), each acknowledged, then EOT.
// No empty block 0 closes the batch. Block 0, each data block and each EOT (every copy of them)
// is written only after the input has been discarded, so that only an answer to it counts; the
// first C is waited for without, unless the caller has already read it (request_taken).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <istream>

#include "platform/bytes.h"
#include "protocol/byte_channel.h"

namespace qfu {

class Ticker;

class YModem {
 public:
  static constexpr std::uint8_t SOH = 0x01, STX = 0x02, EOT = 0x04, ACK = 0x06, NAK = 0x15, CAN = 0x18,
                                CRC = 0x43;
  static constexpr std::size_t ymodem_first_packet_size = 128, ymodem_packet_size = 1024;
  // Reply-timer limits, in ticks, of the three waits.
  static constexpr int first_c_limit = 2, block0_answer_limit = 5, block_answer_limit = 3;

  // `tick` is the reply timer's period; the product uses one second. `discard` empties the input.
  YModem(GetC getc, PutC putc, std::uint8_t header_pad = 0x00, std::uint8_t pad = 0x1A,
         std::chrono::milliseconds tick = std::chrono::seconds(1), Discard discard = {});

  // Sends the whole of `stream` and returns once the receiver has acknowledged the EOT; fails
  // with a Failure otherwise. `length` only counts the blocks for `callback`. `retry` is the most
  // refusals accepted for one block, and the most failed EOT attempts.
  void send(std::istream& stream, std::size_t length, TraceFunc func, int retry = 8, ProgressFunc callback = {});
  // The receiver's first C was read by the caller (the boot-mode keys' listener heard it): the
  // next send does not wait for another and begins with block 0, the input discarded before it
  // as always.
  void request_taken() { request_taken_ = true; }
  // Writes CAN `count` times, one byte per write.
  void abort(int count = 2);

  // CRC-16/XMODEM of `data` starting from the register value `crc`.
  static std::uint16_t calc_crc(const Bytes& data, std::uint16_t crc = 0);
  // SOH for 128-byte blocks, STX for 1024-byte blocks, then the number and its complement.
  static Bytes make_send_header(std::size_t packet_size, std::uint8_t sequence);
  // The two CRC bytes of `data`, high byte first.
  static Bytes make_send_checksum(const Bytes& data);
  // Block 0: "Firmware" filled with `header_pad` to 128 bytes, 133 bytes in all.
  static Bytes make_first_packet(std::uint8_t header_pad = 0x00);
  // A data block: `piece` (at most 1024 bytes) filled with `pad`, 1029 bytes in all.
  static Bytes make_data_packet(std::uint8_t sequence, const Bytes& piece, std::uint8_t pad = 0x1A);

 private:
  void wait_first_c(Ticker& ticker, const TraceFunc& func);
  void wait_block0_answer(Ticker& ticker, const TraceFunc& func);
  void send_block(Ticker& ticker, const Bytes& block, std::uint8_t sequence, const TraceFunc& func, int retry);
  void end_transmission(const TraceFunc& func, int retry);
  // One reply byte, or none when the port's read time-out ran out.
  bool read_byte(std::uint8_t& byte);
  // Discards the input, then writes `frame`.
  void put_frame(const Bytes& frame);

  GetC getc_;
  PutC putc_;
  Discard discard_;
  std::uint8_t header_pad_;
  std::uint8_t pad_;
  std::chrono::milliseconds tick_;
  bool request_taken_ = false;  // for the next send only
};

}  // namespace qfu
