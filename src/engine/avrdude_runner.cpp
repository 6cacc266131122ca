#include "engine/avrdude_runner.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "platform/windows_command_line.h"
#include "platform/failure.h"
#include "platform/path_text.h"
#include "protocol/utf8.h"
#include "workers/catchable_thread.h"

namespace qfu {
namespace {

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

// The avrdude processes that may still run, and whether the program has begun to end.
struct RunningAvrdude {
  std::mutex mutex;
  std::vector<std::weak_ptr<ChildProcess>> processes;
  bool ending = false;
};

RunningAvrdude& running_avrdude() {
  static auto* running = new RunningAvrdude;  // never destroyed: used until the process ends
  return *running;
}

// Ends the child when it has written nothing for `limit`; every byte counts, also those of a line
// not yet complete (avrdude's progress bar grows on one line). Stops watching when it goes: its
// thread is asked to stop and joined then.
class SilenceWatch {
 public:
  SilenceWatch(ChildProcess& child, std::chrono::milliseconds limit)
      : child_(child), limit_(limit), thread_([this](std::stop_token stop) { run(stop); }) {}
  bool fired() const {
    std::lock_guard lock(mutex_);
    return fired_;
  }

 private:
  void run(std::stop_token stop) {
    using Clock = std::chrono::steady_clock;
    const auto look = std::clamp(limit_ / 10, std::chrono::milliseconds(1), std::chrono::milliseconds(1000));
    std::uint64_t seen = child_.error_bytes_read();
    auto last = Clock::now();
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
      auto now = Clock::now();
      if (auto read = child_.error_bytes_read(); read != seen) {
        seen = read;
        last = now;
      } else if (now - last >= limit_) {
        spdlog::warn("avrdude wrote nothing for {} ms: ending it", limit_.count());
        fired_ = true;
        child_.terminate();
        return;
      }
      changed_.wait_for(lock, stop, std::min<Clock::duration>(look, last + limit_ - now + std::chrono::milliseconds(1)),
                        [] { return false; });
    }
  }

  ChildProcess& child_;
  const std::chrono::milliseconds limit_;
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;  // wakes at the stop
  bool fired_ = false;
  std::jthread thread_;  // last: starts once the fields above are set, and goes first
};

// The bytes at the end of a piece cut from a longer line that begin a UTF-8 sequence the cut split;
// they are checked with the next piece.
std::size_t split_sequence_tail(const Bytes& piece) {
  for (std::size_t back = 1; back <= 3 && back <= piece.size(); ++back) {
    std::uint8_t b = piece[piece.size() - back];
    if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    return length > back ? back : 0;
  }
  return 0;
}

std::string seconds_text(std::chrono::milliseconds span) {
  if (span.count() % 1000 == 0) return std::to_string(span.count() / 1000) + " s";
  return std::to_string(span.count()) + " ms";
}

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
  if (!folder.empty() && std::filesystem::exists(folder / name, ec)) return folder / name;
  while (!search_path.empty()) {
    auto cut = search_path.find(path_separator);
    auto entry = search_path.substr(0, cut);
    search_path = cut == std::string_view::npos ? std::string_view() : search_path.substr(cut + 1);
    if (entry.empty()) continue;  // an empty entry would mean the working directory: never looked at
    std::filesystem::path candidate = std::filesystem::path(std::string(entry)) / name;
    if (candidate.is_absolute() && is_runnable_file(candidate)) return candidate;
  }
  if (folder.empty()) throw Failure(name + " not found on the search path");
  throw Failure(name + " not found in " + path_text(folder) + " nor on the search path");
}

std::filesystem::path avrdude_config_beside(const std::filesystem::path& avrdude) {
  auto config = avrdude.parent_path() / "avrdude.conf";
  std::error_code ec;
  return std::filesystem::is_regular_file(config, ec) ? config : std::filesystem::path();
}

std::vector<std::string> avrdude_arguments(const std::filesystem::path& avrdude, const std::string& com,
                                           const std::string& firmware_file, const std::filesystem::path& config) {
  std::vector<std::string> arguments{path_text(avrdude)};
  if (!config.empty()) arguments.insert(arguments.end(), {"-C", path_text(config)});
  arguments.insert(arguments.end(),
                   {"-D", "-P", com, "-c", "wiring", "-p", "atmega2560", "-U", "flash:w:" + firmware_file + ":i"});
  return arguments;
}

std::string avrdude_windows_command_line(const std::filesystem::path& avrdude, const std::string& com,
                                         const std::string& firmware_file, const std::filesystem::path& config) {
  // The program's name is taken literally up to the next double quote: it cannot hold one.
  const auto program = path_text(avrdude);
  if (program.find('"') != std::string::npos) throw Failure("the avrdude path holds a double quote: " + program);
  const std::string config_option =
      config.empty() ? "" : " -C \"" + escape_for_windows_quotes(path_text(config)) + "\"";
  return "\"" + program + "\"" + config_option + " -D -P " + quote_windows_argument(com) +
         " -c wiring -p atmega2560 -U \"" + escape_for_windows_quotes("flash:w:" + firmware_file + ":i") + "\"";
}

std::shared_ptr<ChildProcess> start_avrdude(const std::filesystem::path& avrdude, const std::string& com,
                                            const std::string& firmware_file) {
  ChildCommand command;
  const auto config = avrdude_config_beside(avrdude);
  command.program = avrdude;
  command.arguments = avrdude_arguments(avrdude, com, firmware_file, config);
#ifdef _WIN32
  command.windows_command_line = avrdude_windows_command_line(avrdude, com, firmware_file, config);
#endif
  // Started under the lock, so that end_running_avrdude never misses one that is starting.
  auto& running = running_avrdude();
  std::lock_guard lock(running.mutex);
  if (running.ending) throw AvrdudeStartRefused("the program is ending");
  std::shared_ptr<ChildProcess> process = ChildProcess::start(command);
  std::erase_if(running.processes, [](const auto& p) { return p.expired(); });
  running.processes.push_back(process);
  return process;
}

namespace {

std::vector<std::shared_ptr<ChildProcess>> end_every_avrdude() {
  auto& running = running_avrdude();
  std::lock_guard lock(running.mutex);
  running.ending = true;
  std::vector<std::shared_ptr<ChildProcess>> ended;
  for (const auto& weak : running.processes)
    if (auto process = weak.lock()) {
      spdlog::info("ending avrdude (process {})", process->pid());
      process->terminate();
      ended.push_back(std::move(process));
    }
  return ended;
}

}  // namespace

void end_running_avrdude() { end_every_avrdude(); }

bool end_running_avrdude_within(std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  bool all_ended = true;
  for (const auto& process : end_every_avrdude()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (!process->has_ended_within(std::max(left, std::chrono::milliseconds(0)))) {
      spdlog::warn("avrdude (process {}) has not ended {} ms after it was told to", process->pid(), bound.count());
      all_ended = false;
    }
  }
  return all_ended;
}

RunVerdict avrdude_verdict(const ChildExit& exit, bool silenced, std::chrono::milliseconds silence_limit) {
  auto failed = [](std::string detail) { return RunVerdict::failed(FailureCause::avrdude_exit, std::move(detail)); };
  if (silenced) return failed("avrdude wrote nothing for " + seconds_text(silence_limit) + " and was ended");
  switch (exit.way) {
    case ChildExit::Way::exited:
      if (exit.code == 0) return RunVerdict::success();
      return failed("avrdude exited with code " + std::to_string(exit.code));
    case ChildExit::Way::signalled:
      return failed("avrdude was ended by signal " + std::to_string(exit.code));
    case ChildExit::Way::crashed: {
      char status[16];
      std::snprintf(status, sizeof status, "0x%08X", static_cast<unsigned>(exit.status));
      return failed(std::string("avrdude ended with status ") + status);
    }
    case ChildExit::Way::unread:
      return failed("avrdude's end could not be read: " + exit.reason);
  }
  return failed("avrdude's end could not be read: it ended in no known way");
}

void relay_avrdude_output(RunObserver& observer, ChildProcess& upgrador, std::chrono::milliseconds silence_limit) {
  observer.on_run_event(RunStepBegun{RunStep::avrdude_started});
  ChildExit exit;
  bool silenced = false;
  std::optional<std::string> interruption;  // why the relay showed no more lines
  {
    // Watches until avrdude has ended, also while an interrupted stream is thrown away and after
    // avrdude closed it: nothing else would end an avrdude that hangs.
    SilenceWatch watch(upgrador, silence_limit);
    try {
      Bytes carried;  // the start of a sequence that the cut of a long line split
      for (;;) {
        Bytes piece = upgrador.read_error_line();
        if (piece.empty()) break;  // the end of the stream; a blank line still holds its line feed
        if (!carried.empty()) piece.insert(piece.begin(), carried.begin(), carried.end());
        carried.clear();
        if (piece.back() != '\n' && piece.size() >= ChildProcess::max_error_line) {
          std::size_t tail = split_sequence_tail(piece);
          carried.assign(piece.end() - static_cast<std::ptrdiff_t>(tail), piece.end());
          piece.erase(piece.end() - static_cast<std::ptrdiff_t>(tail), piece.end());
        }
        if (auto bad = first_invalid_utf8(piece))
          throw Failure("avrdude wrote a line that is not valid UTF-8 (byte " + std::to_string(*bad) + ")");
        if (!piece.empty()) observer.on_run_event(AvrdudeLine{AvrdudeLineKind::output, to_string(piece)});
      }
      if (!carried.empty()) throw Failure("avrdude wrote a line that is not valid UTF-8 (its end is cut)");
    } catch (const std::exception& e) {
      log_failure("avrdude relay interrupted", e);
      interruption = e.what();
      observer.on_run_event(AvrdudeLine{AvrdudeLineKind::interrupted, *interruption});
    }
    observer.on_run_event(RunStepBegun{RunStep::avrdude_ended});
    if (interruption) {
      // Nothing more is shown, but the stream is still read to its end and thrown away: an
      // avrdude that still flashes keeps showing the watch that it is alive, and never meets a
      // closed pipe. Only a stream that cannot be read any more is closed.
      try {
        while (!upgrador.read_error_line().empty()) {
        }
      } catch (const std::exception& e) {
        spdlog::error("avrdude's error stream: {}", e.what());
        upgrador.close_error_stream();
      }
    }
    try {
      exit = upgrador.wait_for_exit();
    } catch (const std::exception& e) {
      spdlog::error("waiting for avrdude failed: {}", e.what());
      exit = ChildExit::unread_because(e.what());
    }
    silenced = watch.fired();
  }
  RunVerdict verdict = avrdude_verdict(exit, silenced, silence_limit);
  if (verdict.succeeded()) {
    observer.on_run_event(BoardUpgraded{UpgradedBoard::mainboard});
    // Flashed, but not every line of avrdude's could be shown: not counted as a success.
    if (interruption) verdict = RunVerdict::failed(FailureCause::interrupted, *interruption, FailureLine::none);
  }
  observer.on_run_event(verdict);
}

std::shared_future<void> start_avrdude_relay(RunObserver& observer, std::shared_ptr<ChildProcess> upgrador,
                                             std::chrono::milliseconds silence_limit) {
  // The worker holds the observer (which lives as long as the window) and the process, never the
  // updator, which the next run may replace while avrdude still runs. The promise goes with the
  // worker: should it never run, the future is ready all the same (with a broken promise).
  auto done = std::make_shared<std::promise<void>>();
  std::shared_future<void> finished = done->get_future().share();
  auto relay = std::make_shared<CatchableThread>([&observer, process = std::move(upgrador), silence_limit,
                                                  done]() mutable {
    relay_avrdude_output(observer, *process, silence_limit);
    process.reset();  // closes our ends; the child has been reaped
    done->set_value();
  });
  relay->start();
  return finished;
}

}  // namespace qfu
