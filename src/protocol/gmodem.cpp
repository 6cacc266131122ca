#include "protocol/gmodem.h"

#include <string>

#include "platform/failure.h"
#include "protocol/crc16.h"
#include "protocol/reply_timer.h"
#include "protocol/utf8.h"

namespace qfu {

namespace {
bool contains(const std::string& line, const char* word) { return line.find(word) != std::string::npos; }
}  // namespace

GModem::GModem(GetL getl, PutC putc, std::chrono::milliseconds tick, Discard discard)
    : getl_(std::move(getl)), putc_(std::move(putc)), discard_(std::move(discard)), tick_(tick) {}

void GModem::put_line(const Bytes& line) {
  if (discard_) discard_();
  putc_(line);
}

std::uint16_t GModem::calc_crc(const Bytes& data, std::uint16_t crc) {
  return static_cast<std::uint16_t>(~crc16_update(crc, data.data(), data.size()));
}

Bytes GModem::make_send_header(std::size_t offset, std::size_t packet_size) {
  return to_bytes("M2100 SD1 LCD.bin;" + std::to_string(offset) + ";" + std::to_string(packet_size) + ";\n");
}

Bytes GModem::make_send_checksum(const Bytes& data) {
  Bytes out;
  append_crc(out, calc_crc(data));
  return out;
}

Bytes GModem::make_frame(std::size_t offset, const Bytes& data) {
  Bytes frame = make_send_header(offset, data.size());
  frame.reserve(frame.size() + data.size() + 3);
  frame.insert(frame.end(), data.begin(), data.end());
  append_crc(frame, calc_crc(frame));
  frame.push_back('\n');
  return frame;
}

void GModem::send(std::istream& stream, std::size_t length, TraceFunc func, int retry, ProgressFunc callback) {
  Ticker ticker(tick_);  // ticks the reply timer of each wait of this transfer
  put_line(to_bytes("M2100\n"));
  func(">>> Packet 0");
  wait_opening_answer(ticker, func);

  const int total_packets = static_cast<int>((length + gmodem_packet_size - 1) / gmodem_packet_size);
  int success_count = 0;
  std::size_t offset = 0;
  int chunk_number = 1;

  Bytes chunk(gmodem_packet_size);
  for (;;) {
    stream.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
    const auto got = static_cast<std::size_t>(stream.gcount());
    if (got == 0) return;
    send_chunk(ticker, make_frame(offset, Bytes(chunk.begin(), chunk.begin() + got)), chunk_number, func, retry);
    ++success_count;
    offset += gmodem_packet_size;
    if (callback) callback(total_packets, success_count);
    chunk_number = (chunk_number + 1) % 256;
  }
}

void GModem::wait_opening_answer(Ticker& ticker, const TraceFunc& func) {
  ReplyTimer timer(ticker);
  for (;;) {
    if (timer.exceeded(answer_limit)) throw Failure("Received timeout!");
    Bytes reply = getl_();
    if (reply.empty()) continue;
    const std::string line = decode_utf8(reply);
    if (contains(line, "fail")) {
      func("<<< success");
      return;
    }
    func("Error, expected fail\uFF0C but received " + line);
  }
}

void GModem::send_chunk(Ticker& ticker, const Bytes& frame, int chunk_number, const TraceFunc& func, int retry) {
  const std::string packet_trace = ">>> Packet " + std::to_string(chunk_number);
  func(packet_trace);
  put_line(frame);
  ReplyTimer timer(ticker);
  int error_count = 0;
  for (;;) {
    if (timer.exceeded(answer_limit)) throw Failure("Received timeout!");
    Bytes reply = getl_();
    if (reply.empty()) continue;
    const std::string line = decode_utf8(reply);
    if (contains(line, "success")) {
      func("<<< success");
      return;
    }
    if (contains(line, "fail")) {
      func("<<< fail");
      if (++error_count > retry) throw Failure("Reach to max tried!");
      func(packet_trace);
      put_line(frame);
      timer.clear();
      continue;
    }
    func("Error, expected success or fail, but received " + line);
  }
}

}  // namespace qfu
