#include "protocol/ymodem.h"

#include <stdexcept>
#include <string>

#include "platform/failure.h"
#include "protocol/crc16.h"
#include "protocol/hex_byte.h"
#include "protocol/reply_timer.h"

namespace qfu {

namespace {
const std::string unexpected_before_data = "Error, expected CRC or CAN, but received ";
const std::string unexpected_after_block = "Error, expected ACK\u3001NAK or CAN, but received ";
}  // namespace

YModem::YModem(GetC getc, PutC putc, std::uint8_t header_pad, std::uint8_t pad, std::chrono::milliseconds tick,
               Discard discard)
    : getc_(std::move(getc)),
      putc_(std::move(putc)),
      discard_(std::move(discard)),
      header_pad_(header_pad),
      pad_(pad),
      tick_(tick) {}

std::uint16_t YModem::calc_crc(const Bytes& data, std::uint16_t crc) {
  return crc16_update(crc, data.data(), data.size());
}

Bytes YModem::make_send_header(std::size_t packet_size, std::uint8_t sequence) {
  std::uint8_t start;
  if (packet_size == ymodem_first_packet_size)
    start = SOH;
  else if (packet_size == ymodem_packet_size)
    start = STX;
  else
    throw std::invalid_argument("YModem blocks hold 128 or 1024 bytes");
  return {start, sequence, static_cast<std::uint8_t>(0xFF - sequence)};
}

Bytes YModem::make_send_checksum(const Bytes& data) {
  Bytes out;
  append_crc(out, calc_crc(data));
  return out;
}

Bytes YModem::make_first_packet(std::uint8_t header_pad) {
  Bytes data = to_bytes("Firmware");
  data.resize(ymodem_first_packet_size, header_pad);
  Bytes packet = make_send_header(ymodem_first_packet_size, 0);
  packet.insert(packet.end(), data.begin(), data.end());
  append_crc(packet, calc_crc(data));
  return packet;
}

Bytes YModem::make_data_packet(std::uint8_t sequence, const Bytes& piece, std::uint8_t pad) {
  if (piece.size() > ymodem_packet_size) throw std::invalid_argument("YModem piece longer than 1024 bytes");
  Bytes packet = make_send_header(ymodem_packet_size, sequence);
  packet.reserve(3 + ymodem_packet_size + 2);
  packet.insert(packet.end(), piece.begin(), piece.end());
  packet.resize(3 + ymodem_packet_size, pad);
  append_crc(packet, crc16_update(0, packet.data() + 3, ymodem_packet_size));
  return packet;
}

void YModem::abort(int count) {
  for (int i = 0; i < count; ++i) putc_(Bytes{CAN});
}

void YModem::put_frame(const Bytes& frame) {
  if (discard_) discard_();
  putc_(frame);
}

bool YModem::read_byte(std::uint8_t& byte) {
  Bytes got = getc_(1);
  if (got.empty()) return false;
  byte = got.front();
  return true;
}

void YModem::send(std::istream& stream, std::size_t length, TraceFunc func, int retry, ProgressFunc callback) {
  Ticker ticker(tick_);  // ticks the reply timer of each wait of this transfer
  if (request_taken_) {
    request_taken_ = false;
    func("<<< CRC");
  } else {
    wait_first_c(ticker, func);
  }

  put_frame(make_first_packet(header_pad_));
  func(">>> Packet 0");
  wait_block0_answer(ticker, func);

  const int total_packets = static_cast<int>((length + ymodem_packet_size - 1) / ymodem_packet_size);
  func("Total packets: " + std::to_string(total_packets));
  int success_count = 0;
  std::uint8_t sequence = 1;

  Bytes piece(ymodem_packet_size);
  for (;;) {
    stream.read(reinterpret_cast<char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
    const auto got = static_cast<std::size_t>(stream.gcount());
    if (got == 0) break;
    const Bytes block = make_data_packet(sequence, Bytes(piece.begin(), piece.begin() + got), pad_);
    send_block(ticker, block, sequence, func, retry);
    ++success_count;
    if (callback) callback(total_packets, success_count);
    sequence = static_cast<std::uint8_t>(sequence + 1);
  }

  end_transmission(func, retry);
}

void YModem::wait_first_c(Ticker& ticker, const TraceFunc& func) {
  ReplyTimer timer(ticker);
  for (;;) {
    if (timer.exceeded(first_c_limit))
      throw Failure("First character received timeout! perhaps you are using wrong port!");
    std::uint8_t byte;
    if (!read_byte(byte)) continue;
    if (byte == CRC) {
      func("<<< CRC");
      return;
    }
    if (byte == CAN) {
      func("<<< CAN");
      throw Failure("Remote end stop the process!");
    }
    func(unexpected_before_data + hex_byte(byte));
  }
}

void YModem::wait_block0_answer(Ticker& ticker, const TraceFunc& func) {
  ReplyTimer timer(ticker);
  for (;;) {
    if (timer.exceeded(block0_answer_limit)) throw Failure("Second character received timeout!");
    std::uint8_t byte;
    if (!read_byte(byte)) continue;
    if (byte == CRC) {
      func("<<< CRC");
      return;
    }
    if (byte == ACK) {
      func("<<< ACK");
      std::uint8_t next;
      if (read_byte(next) && next == CRC) func("<<< CRC");
      return;
    }
    if (byte == CAN) {
      func("<<< CAN");
      throw Failure("Remote end stop the process!");
    }
    func(unexpected_before_data + hex_byte(byte));
  }
}

void YModem::send_block(Ticker& ticker, const Bytes& block, std::uint8_t sequence, const TraceFunc& func, int retry) {
  const std::string packet_trace = ">>> Packet " + std::to_string(sequence);
  func(packet_trace);
  put_frame(block);
  ReplyTimer timer(ticker);
  int error_count = 0;
  for (;;) {
    if (timer.exceeded(block_answer_limit)) throw Failure("Received timeout!");
    std::uint8_t byte;
    if (!read_byte(byte)) continue;
    switch (byte) {
      case ACK:
        func("<<< ACK");
        return;
      case NAK:
        func("<<< NAK");
        if (++error_count > retry) {
          abort();
          throw Failure("Reached to max tried!");
        }
        func(packet_trace);
        put_frame(block);
        timer.clear();
        break;
      case CAN:
        func("<<< CAN");
        throw Failure("Remote end stop the process");
      default:
        func(unexpected_after_block + hex_byte(byte));
    }
  }
}

void YModem::end_transmission(const TraceFunc& func, int retry) {
  for (int failures = 0;;) {
    put_frame(Bytes{EOT});
    func(">>> EOT");
    std::uint8_t byte;
    if (read_byte(byte) && byte == ACK) return;
    if (++failures > retry) {
      abort();
      throw Failure("Reached to max tried!");
    }
  }
}

}  // namespace qfu
