// qfu_bench_ymodem_send PORT FILE: sends FILE by the tool's YModem sender to a boot loader that
// already waits on PORT, the way the mainboard upgrade does once the keys are typed: the port
// opened at 115200 baud 8N1 with a 2 s read time-out, the byte channel built on it (with the
// discard before each frame), the port closed at the end. Exit status 0 when the boot loader took the image, 1 otherwise.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "protocol/ymodem.h"
#include "serial/serial_port_client.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: qfu_bench_ymodem_send PORT FILE\n";
    return 2;
  }
  try {
    qfu::SerialPortClient client(argv[1]);  // 115200 baud, 8N1
    client.connect();
    auto port = client.serial();
    qfu::GetC getc = [port](std::size_t size) { return port->read(size); };
    qfu::PutC putc = [port](const qfu::Bytes& data) { port->write(data); };
    qfu::Discard discard = [port] { port->discard_input(); };
    std::ifstream image(argv[2], std::ios::binary);
    if (!image) throw std::runtime_error(std::string("cannot open ") + argv[2]);
    const auto size = static_cast<std::size_t>(std::filesystem::file_size(argv[2]));
    qfu::YModem(getc, putc, 0x00, 0x1A, std::chrono::seconds(1), discard).send(image, size, [](const std::string&) {});
    client.disconnect();
  } catch (const std::exception& e) {
    std::cerr << "qfu_bench_ymodem_send: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
