#pragma once
// Flashing an Intel HEX image with avrdude: finding the program, forming its command, starting it
// as a child process and relaying its error stream, line by line, to the run's observer on a
// background thread of its own, then reporting how avrdude ended. An avrdude that writes nothing for
// a while (with this programmer it never ends by itself when the board does not answer) is ended.

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/run_event.h"
#include "platform/failure.h"
#include "platform/child_process.h"

namespace qfu {

// "avrdude.exe" on Windows, "avrdude" elsewhere.
std::string avrdude_file_name();

// The avrdude to run: the one in `folder` when it holds one, otherwise the first executable one
// along `search_path` (the value of PATH); an empty folder is not looked in (never the working
// directory). Fails with a Failure saying where it looked.
std::filesystem::path find_avrdude(const std::filesystem::path& folder, std::string_view search_path);

// The avrdude.conf that lies beside `avrdude` (a file), or an empty path when there is none. That
// one is named to avrdude (the chip's and the programmer's definitions come from it): by itself
// avrdude would take an avrdude.conf in ..\etc beside the program folder first.
std::filesystem::path avrdude_config_beside(const std::filesystem::path& avrdude);

// The argument vector of the command line `"{0}" -D -P {1} -c wiring -p atmega2560 -U "flash:w:{2}:i"`,
// with `-C "{config}"` after the program's name when `config` is not empty: the port and the
// paths each stay within their own argument, whatever they hold.
std::vector<std::string> avrdude_arguments(const std::filesystem::path& avrdude, const std::string& com,
                                           const std::string& firmware_file,
                                           const std::filesystem::path& config = {});
// The same command line as Windows hands it to the child: the pattern, with the port and the paths
// quoted and escaped where they need it, so that it parses back to avrdude_arguments().
std::string avrdude_windows_command_line(const std::filesystem::path& avrdude, const std::string& com,
                                         const std::string& firmware_file,
                                         const std::filesystem::path& config = {});

// How long avrdude may write nothing before it is ended.
inline constexpr std::chrono::milliseconds avrdude_silence_limit{60000};

// What start_avrdude fails with once the program has begun to end: "the program is ending".
class AvrdudeStartRefused : public Failure {
 public:
  using Failure::Failure;
};

// Starts avrdude on `com` and `firmware_file`, with the avrdude.conf beside it when there is one;
// fails with a Failure when it cannot run, or with AvrdudeStartRefused once the program has begun
// to end (end_running_avrdude). The process is known to end_running_avrdude until the object goes.
std::shared_ptr<ChildProcess> start_avrdude(const std::filesystem::path& avrdude, const std::string& com,
                                            const std::string& firmware_file);

// Ends every avrdude that is still known, and lets no new one start: called when the program ends,
// so that no flasher is left running on the port.
void end_running_avrdude();
// The same, and then waits at most `bound` until each of them has ended, so that none holds the
// port any more; false when one had not ended by then.
bool end_running_avrdude_within(std::chrono::milliseconds bound);

// How avrdude ended: success only when it exited by itself with code 0; otherwise a failure
// (FailureCause::avrdude_exit) whose detail says the silence that ended it, the exit code, the
// signal, the system's status in hex (a crash on Windows) or why its end could not be read.
RunVerdict avrdude_verdict(const ChildExit& exit, bool silenced, std::chrono::milliseconds silence_limit);

// The relay: RunStep::avrdude_started, each line of the error stream as an AvrdudeLine (output)
// exactly as read (strict UTF-8; a line longer than ChildProcess::max_error_line comes in pieces),
// an AvrdudeLine (interrupted) with the reason after a failure (the rest of the stream is then read
// and thrown away), and RunStep::avrdude_ended in every case; then, once avrdude has ended,
// BoardUpgraded when it succeeded, and the run's verdict: avrdude's, or, when it succeeded but its
// lines could not all be shown, a failure (interrupted) that the interruption has told. avrdude is
// ended when it writes nothing for `silence_limit`. Catches every failure of its own.
void relay_avrdude_output(RunObserver& observer, ChildProcess& upgrador,
                          std::chrono::milliseconds silence_limit = avrdude_silence_limit);

// Runs the relay on a background worker with no host; the worker owns the process and lets it go
// when the relay is over. Returns as soon as the worker has started, with a future that is ready
// once the relay has reported its verdict.
std::shared_future<void> start_avrdude_relay(RunObserver& observer, std::shared_ptr<ChildProcess> upgrador,
                                             std::chrono::milliseconds silence_limit = avrdude_silence_limit);

}  // namespace qfu
