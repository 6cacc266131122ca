// avr-sim: a simulated ATmega2560 at 16 MHz running the STK500v2 boot loader, its UART 0 on a
// pseudo-terminal, for avrdude (-c wiring or -c stk500v2) to flash. It prints "PORT <path>" on
// standard output once the port is up and runs, throttled to real time, until interrupted.
//
//   avr-sim --flash FILE [--boot-loader HEX] [--unthrottled] [--verbose]
//
// --verbose reports each reset on standard error.
//
// - The flash lives in FILE (256 KiB, created erased when missing): what avrdude writes is in the
//   file at once, and the application survives a restart of avr-sim, as on a real chip. The boot
//   loader is written into its section at every start.
// - A pseudo-terminal has no DTR line, so opening the port resets the chip into the boot loader,
//   as the DTR pulse does on a real mainboard. So does running into erased flash (a real chip
//   slides through it into the boot section).

#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

extern "C" {
#include <simavr/avr_uart.h>
#include <simavr/sim_avr.h>
#include <simavr/sim_hex.h>
#include <simavr/sim_io.h>
#include <simavr/parts/uart_pty.h>
}

namespace {

constexpr std::uint32_t frequency = 16'000'000;
constexpr avr_flashaddr_t boot_section = 0x3E000;  // BOOTRST: the reset vector is the boot loader's
constexpr std::size_t flash_size = 256 * 1024;

volatile sig_atomic_t stop_requested = 0;
std::atomic<bool> reset_requested{false};
bool verbose = false;

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "avr-sim: %s\n", why.c_str());
  std::exit(1);
}

// The flash file mapped as the chip's flash memory.
std::uint8_t* map_flash(const std::string& file) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT, 0644);
  if (fd < 0) fail("cannot open " + file + ": " + std::strerror(errno));
  struct stat info {};
  ::fstat(fd, &info);
  const bool fresh = info.st_size == 0;
  if (static_cast<std::size_t>(info.st_size) != flash_size && ::ftruncate(fd, flash_size) != 0)
    fail("cannot size " + file + ": " + std::strerror(errno));
  void* memory = ::mmap(nullptr, flash_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (memory == MAP_FAILED) fail("cannot map " + file + ": " + std::strerror(errno));
  ::close(fd);
  auto* flash = static_cast<std::uint8_t*>(memory);
  if (fresh) std::memset(flash, 0xFF, flash_size);
  return flash;
}

void load_boot_loader(avr_t* avr, const std::string& hex) {
  ihex_chunk_p chunks = nullptr;
  const int count = read_ihex_chunks(hex.c_str(), &chunks);
  if (count <= 0) fail("cannot read the boot loader " + hex);
  for (int i = 0; i < count; ++i) {
    if (chunks[i].baseaddr < boot_section || chunks[i].baseaddr + chunks[i].size > flash_size)
      fail("the boot loader " + hex + " lies outside the boot section");
  }
  std::memset(avr->flash + boot_section, 0xFF, flash_size - boot_section);
  for (int i = 0; i < count; ++i) avr_loadcode(avr, chunks[i].data, chunks[i].size, chunks[i].baseaddr);
  free_ihex_chunks(chunks);
}

// Asks for a reset each time the pseudo-terminal's device is opened.
void watch_opens(const std::string& device) {
  const int fd = ::inotify_init1(IN_CLOEXEC);
  if (fd < 0 || ::inotify_add_watch(fd, device.c_str(), IN_OPEN) < 0)
    fail("cannot watch " + device + ": " + std::strerror(errno));
  std::thread([fd] {
    alignas(inotify_event) char events[4096];
    while (::read(fd, events, sizeof events) > 0) reset_requested = true;
  }).detach();
}

void reset_into_boot_loader(avr_t* avr, const char* why) {
  if (verbose) std::fprintf(stderr, "avr-sim: reset (%s) at pc 0x%05X\n", why, static_cast<unsigned>(avr->pc));
  avr_reset(avr);
  avr->pc = boot_section;
}

bool in_erased_flash(const avr_t* avr) {
  return avr->pc < boot_section && avr->flash[avr->pc] == 0xFF && avr->flash[avr->pc + 1] == 0xFF;
}

}  // namespace

int main(int argc, char** argv) {
  std::string flash_file, boot_loader = QFU_STK500V2_BOOT_LOADER;
  bool throttled = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--flash" && i + 1 < argc) {
      flash_file = argv[++i];
    } else if (arg == "--boot-loader" && i + 1 < argc) {
      boot_loader = argv[++i];
    } else if (arg == "--unthrottled") {
      throttled = false;
    } else if (arg == "--verbose") {
      verbose = true;
    } else {
      std::fprintf(stderr, "usage: avr-sim --flash FILE [--boot-loader HEX] [--unthrottled] [--verbose]\n");
      return 2;
    }
  }
  if (flash_file.empty()) fail("--flash FILE is required");

  avr_t* avr = avr_make_mcu_by_name("atmega2560");
  if (!avr) fail("simavr has no atmega2560");
  avr_init(avr);
  avr->frequency = frequency;
  if (avr->flashend + 1 != flash_size) fail("unexpected flash size");
  std::free(avr->flash);
  avr->flash = map_flash(flash_file);
  load_boot_loader(avr, boot_loader);
  avr->reset_pc = boot_section;
  avr->pc = boot_section;

  static uart_pty_t pty;
  uart_pty_init(avr, &pty);
  uart_pty_connect(&pty, '0');
  // The stock bridge sleeps on every poll of an idle UART, which slows the chip far below 16 MHz
  // under traffic; the throttle below keeps it at real time instead.
  std::uint32_t flags = 0;
  avr_ioctl(avr, AVR_IOCTL_UART_GET_FLAGS('0'), &flags);
  flags &= ~AVR_UART_FLAG_POLL_SLEEP;
  avr_ioctl(avr, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);
  watch_opens(pty.pty.slavename);

  struct sigaction on_stop {};
  on_stop.sa_handler = [](int) { stop_requested = 1; };
  ::sigaction(SIGINT, &on_stop, nullptr);
  ::sigaction(SIGTERM, &on_stop, nullptr);
  ::sigaction(SIGHUP, &on_stop, nullptr);

  std::fflush(stdout);
  std::printf("PORT %s\n", pty.pty.slavename);
  std::fflush(stdout);

  // Runs in slices of 1 ms of chip time; each slice waits until the wall clock has caught up.
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  std::uint64_t chip_cycles = 0;
  constexpr avr_cycle_count_t slice = frequency / 1000;
  while (!stop_requested) {
    if (reset_requested.exchange(false)) reset_into_boot_loader(avr, "port opened");
    const avr_cycle_count_t from = avr->cycle;
    while (avr->cycle - from < slice) {
      const int state = avr_run(avr);
      if (state == cpu_Done || state == cpu_Crashed) reset_into_boot_loader(avr, "stopped");
      else if (in_erased_flash(avr)) reset_into_boot_loader(avr, "erased flash");
      if (avr->cycle < from) break;  // a reset may start the count anew
    }
    chip_cycles += slice;
    if (throttled) std::this_thread::sleep_until(start + std::chrono::nanoseconds(chip_cycles * 1'000'000'000 / frequency));
  }
  // The flash is the file already; the pseudo-terminal's bridge may hang when stopped, so the
  // process ends at once.
  ::msync(avr->flash, flash_size, MS_SYNC);
  std::_Exit(0);
}
