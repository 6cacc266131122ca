#include "engine/avrdude_runner.h"

#include <spdlog/spdlog.h>

#include "platform/windows_command_line.h"
#include "platform/failure.h"
#include "protocol/utf8.h"
#include "services/catchable_thread.h"

namespace qfu {
namespace {

std::string path_text(const std::filesystem::path& p) {
  auto u8 = p.u8string();
  return std::string(u8.begin(), u8.end());
}

bool is_runnable_file(const std::filesystem::path& p) {
  std::error_code ec;
  auto status = std::filesystem::status(p, ec);
  if (ec || !std::filesystem::is_regular_file(status)) return false;
#ifdef _WIN32
  return true;
#else
  using std::filesystem::perms;
  return (status.permissions() & (perms::owner_exec | perms::group_exec | perms::others_exec)) != perms::none;
#endif
}

#ifdef _WIN32
constexpr char path_separator = ';';
#else
constexpr char path_separator = ':';
#endif

}  // namespace

std::string avrdude_file_name() {
#ifdef _WIN32
  return "avrdude.exe";
#else
  return "avrdude";
#endif
}

std::filesystem::path find_avrdude(const std::filesystem::path& folder, std::string_view search_path) {
  const auto name = avrdude_file_name();
  // The program folder's own copy is taken whenever it is there, runnable or not: a copy that
  // cannot run is reported as such rather than passed over silently.
  std::error_code ec;
  if (std::filesystem::exists(folder / name, ec)) return folder / name;
  while (!search_path.empty()) {
    auto cut = search_path.find(path_separator);
    auto entry = search_path.substr(0, cut);
    search_path = cut == std::string_view::npos ? std::string_view() : search_path.substr(cut + 1);
    if (entry.empty()) continue;  // an empty entry would mean the working directory: never looked at
    std::filesystem::path candidate = std::filesystem::path(std::string(entry)) / name;
    if (candidate.is_absolute() && is_runnable_file(candidate)) return candidate;
  }
  throw Failure(name + " not found in " + path_text(folder) + " nor on the search path");
}

std::vector<std::string> avrdude_arguments(const std::filesystem::path& avrdude, const std::string& com,
                                           const std::string& firmware_file) {
  return {path_text(avrdude), "-D", "-P", com, "-c", "wiring", "-p", "atmega2560", "-U", "flash:w:" + firmware_file + ":i"};
}

std::string avrdude_windows_command_line(const std::filesystem::path& avrdude, const std::string& com,
                                         const std::string& firmware_file) {
  // The program's name is taken literally up to the next double quote: it cannot hold one.
  const auto program = path_text(avrdude);
  if (program.find('"') != std::string::npos) throw Failure("the avrdude path holds a double quote: " + program);
  return "\"" + program + "\" -D -P " + quote_windows_argument(com) + " -c wiring -p atmega2560 -U \"" +
         escape_for_windows_quotes("flash:w:" + firmware_file + ":i") + "\"";
}

std::unique_ptr<ChildProcess> start_avrdude(const std::filesystem::path& avrdude, const std::string& com,
                                            const std::string& firmware_file) {
  ChildCommand command;
  command.program = avrdude;
  command.arguments = avrdude_arguments(avrdude, com, firmware_file);
#ifdef _WIN32
  command.windows_command_line = avrdude_windows_command_line(avrdude, com, firmware_file);
#endif
  return ChildProcess::start(command);
}

void relay_avrdude_output(OutputPanel& panel, ChildProcess& upgrador) {
  panel.output_to_panel("info", "----------AVRDUDE PROCESSING START----------\n");
  try {
    for (;;) {
      Bytes line = upgrador.read_error_line();
      if (line.empty()) break;  // the end of the stream; a blank line still holds its line feed
      if (auto bad = first_invalid_utf8(line))
        throw Failure("avrdude wrote a line that is not valid UTF-8 (byte " + std::to_string(*bad) + ")");
      panel.output_to_panel("progress", to_string(line));
    }
  } catch (const std::exception& e) {
    spdlog::error("avrdude relay interrupted\n{}", trace_of(e));
    panel.output_to_panel("error", "Upgrading interrupted! Details: " + std::string(e.what()) + "\n");
    upgrador.close_error_stream();
  }
  panel.output_to_panel("info", "----------AVRDUDE PROCESSING END----------\n");
}

void start_avrdude_relay(OutputPanel& panel, std::unique_ptr<ChildProcess> upgrador) {
  // The worker holds the panel (which lives as long as the window) and the process, never the
  // updator, which the next run may replace while avrdude still runs.
  std::shared_ptr<ChildProcess> process(std::move(upgrador));
  auto relay = std::make_shared<CatchableThread>([&panel, process]() mutable {
    relay_avrdude_output(panel, *process);
    process.reset();  // closes our ends; the child is reaped once it has ended
  });
  relay->start();
}

}  // namespace qfu
