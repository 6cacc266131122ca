// qfu_bench_senders: the tool's YModem sender and lrzsz's `sz --ymodem -k`, each timed as a whole
// process doing the same work: the same file, sent to a fresh simulated boot loader that already
// waits in boot mode on a pseudo-terminal, from the program's start to its exit (waited for, not
// polled). The two run in turn, A B A B ..., and each pair gives a ratio, so that a drift of the
// machine's speed cancels out. Every image is checked byte for byte on arrival.
//
//   qfu_bench_senders [--runs N] [--size KIB] [--baud BAUD] [--ours PATH]
//
// --ours defaults to qfu_bench_ymodem_send beside this program, linked as the tool is (the C++
// runtime linked in).
//
// Prints the median and the spread (minimum and maximum) of each command's time and of the pair
// ratios ours/sz; with --baud also both times over the wire's limit for the bytes that the tool's
// sender and the boot loader exchange (10 bit times a byte, both ways).

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "machine_sim.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Options {
  int runs = 15;
  std::size_t size = 256 * 1024;
  unsigned baud = 0;
  std::string ours;
};

qfu::Bytes image(std::size_t size) {
  qfu::Bytes data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>((i * 7 + i / 1024) % 251);
  return data;
}

// Runs argv with its standard input and output on `tty` (or /dev/null) and returns the seconds
// from the start to its exit; fails when it does not exit with 0.
double run_process(const std::vector<std::string>& argv, const std::string& tty) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, tty.empty() ? "/dev/null" : tty.c_str(), O_RDWR | O_NOCTTY, 0);
  posix_spawn_file_actions_adddup2(&fa, 0, 1);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const auto begin = Clock::now();
  const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(argv[0] + " failed");
  return seconds;
}

enum class Sender { ours, sz };

double send_once(Sender sender, const Options& o, const std::filesystem::path& file, const qfu::Bytes& data) {
  qfu::sim::MachineSimOptions sim_options;
  sim_options.start_in_boot_mode = true;
  sim_options.baud = o.baud;
  qfu::sim::MachineSim machine(sim_options);
  machine.start();
  const double seconds = sender == Sender::ours
                             ? run_process({o.ours, machine.port_path(), file.string()}, {})
                             : run_process({"sz", "--ymodem", "-k", "-q", file.string()}, machine.port_path());
  if (!machine.wait_for_mainboard_transfers(1, 10s) || machine.mainboard_image() != data)
    throw std::runtime_error(std::string(sender == Sender::ours ? "ours" : "sz") + ": the image did not arrive whole");
  return seconds;
}

struct Spread {
  double median, min, max;
};

Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  return {median, v.front(), v.back()};
}

void print(const char* what, const Spread& s, double scale, const char* unit, int digits) {
  std::printf("%-34s median %.*f%s  (min %.*f, max %.*f)\n", what, digits, s.median * scale, unit, digits,
              s.min * scale, digits, s.max * scale);
}

Options parse(int argc, char** argv) {
  Options o;
  o.ours = (std::filesystem::path(argv[0]).parent_path() / "qfu_bench_ymodem_send").string();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::invalid_argument(a + " needs a value");
      return argv[++i];
    };
    if (a == "--runs")
      o.runs = std::stoi(value());
    else if (a == "--size")
      o.size = static_cast<std::size_t>(std::stoul(value())) * 1024;
    else if (a == "--baud")
      o.baud = static_cast<unsigned>(std::stoul(value()));
    else if (a == "--ours")
      o.ours = value();
    else
      throw std::invalid_argument("unknown option " + a);
  }
  if (o.runs < 1) throw std::invalid_argument("--runs must be at least 1");
  return o;
}

// The bytes that the tool's sender and the boot loader exchange in a transfer without faults: C,
// block 0 and its ACK, C, the data blocks and their ACKs, EOT and its ACK.
std::size_t wire_bytes(std::size_t size) {
  const std::size_t blocks = (size + 1023) / 1024;
  return 1 + 133 + 1 + 1 + blocks * (1029 + 1) + 1 + 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Options o = parse(argc, argv);
    // Every data block whole: the tool's sender fills the last block, sz sends the exact size.
    if (o.size % 1024 != 0) throw std::invalid_argument("--size must be whole KiB");
    const qfu::Bytes data = image(o.size);
    const auto file = std::filesystem::temp_directory_path() / ("qfu-senders-" + std::to_string(::getpid()) + ".bin");
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());

    send_once(Sender::ours, o, file, data);  // warm-up, not counted
    send_once(Sender::sz, o, file, data);
    std::vector<double> ours, theirs, ratios;
    for (int run = 0; run < o.runs; ++run) {
      ours.push_back(send_once(Sender::ours, o, file, data));
      theirs.push_back(send_once(Sender::sz, o, file, data));
      ratios.push_back(ours.back() / theirs.back());
    }
    std::filesystem::remove(file);

    std::printf("%zu KiB, %d interleaved pairs, %s\n", o.size / 1024, o.runs,
                o.baud ? ("paced at " + std::to_string(o.baud) + " baud 8N1").c_str() : "unpaced");
    print("ours (whole process)", spread(ours), 1000, " ms", 1);
    print("sz --ymodem -k (whole process)", spread(theirs), 1000, " ms", 1);
    print("ratio ours/sz, pair by pair", spread(ratios), 1, "", 3);
    if (o.baud) {
      const double limit = static_cast<double>(wire_bytes(o.size)) * 10.0 / o.baud;
      std::vector<double> over;
      for (double t : ours) over.push_back(t / limit);
      std::printf("wire limit for the tool's exchange   %.3f s\n", limit);
      print("ours over the wire", spread(over), 1, "", 4);
      over.clear();
      for (double t : theirs) over.push_back(t / limit);
      print("sz over the same limit", spread(over), 1, "", 4);
    }
  } catch (const std::exception& e) {
    std::cerr << "qfu_bench_senders: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
