#pragma once
// What an upgrade run tells its front end: typed events, in the order things happen, and one
// verdict at its end. The update engine (firmware_updator.h), the avrdude relay (avrdude_runner.h)
// and the remote upgrade job (frontend/remote_upgrade_job.h) report to a RunObserver; the front
// ends show each event as the lines that run_texts.h gives it, and judge the run by its verdict
// alone.
//
// A run's verdict is its last event. A HEX run's comes from the relay once avrdude has ended; a
// remote run that flashes ends with the verdict of its updator, one that does not with its own.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "engine/firmware_classifier.h"
#include "serial/port_open_failure.h"

namespace qfu {

// The file has been judged by its name: the flow that runs, or none (FirmwareKind::unrecognized:
// the name marks no board and no way of flashing, and the run is refused).
struct RunClassified {
  FirmwareKind kind;
};

// A step that a run begins.
enum class RunStep {
  settings_read,       // the serial settings are read
  boot_mode,           // the port is opened and the boot-mode keys typed
  mainboard_transfer,  // the binary image travels to the boot loader
  restart,             // the port is opened again after the transfer
  normal_mode,         // the port is opened and the wait for the machine's normal mode begins
  screen_transfer,     // the screen image travels to the running firmware
  avrdude_flash,       // avrdude is about to be started
  avrdude_started,     // the relay of avrdude's error stream begins
  avrdude_ended,       // the relay has read the stream to its end (avrdude may still be ending)
  folder_wait,         // another run holds the Firmware folder: this one waits for it
  download,            // the archive is fetched
  unpack,              // the archive's members are written to the extraction folder
};
struct RunStepBegun {
  RunStep step;
};

// Another block of a binary transfer has been taken by the machine. Counted in the bytes that
// travel (the last block filled up), so that done == total once the last block is taken.
struct RunProgress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  bool first = false;  // the transfer's first block: its line is new, each later one replaces it
};

// A line of avrdude's error stream, exactly as read, or the end of the relay's showing of them.
enum class AvrdudeLineKind {
  output,       // text: what avrdude wrote, with its line feed (a piece of a very long line has none)
  interrupted,  // text: why the relay shows no more of avrdude's lines (avrdude goes on)
};
struct AvrdudeLine {
  AvrdudeLineKind kind;
  std::string text;
};

// The signature of the image (a local file's, or the remote archive's) was made by a trusted key.
struct SignatureChecked {
  std::string signer;  // the key's id
};

// The machine has taken the whole image; a binary flow closes its port after this.
enum class UpgradedBoard { mainboard, screen };
struct BoardUpgraded {
  UpgradedBoard board;
};

// The stages of a remote run that end well; `folder` names the folder as the lines name it.
struct ArchiveDownloaded {
  std::string folder;  // where firmware.zip was written
};
// firmware.zip is a copy of the archive that the cache kept from an earlier download.
struct ArchiveFromCache {};
struct ArchiveUnpacked {
  std::string folder;  // the extraction folder
};
// The archive holds no member that a remote run flashes.
struct NothingToFlash {
  std::string folder;        // where its members lie (a full path)
  std::string screen_image;  // a member that a local upgrade could flash as a screen image; empty: none
  std::string local_flash;   // how to flash it locally
};

// Why a run failed: a small closed set that a front end may act on.
enum class FailureCause {
  refused_image,       // the file is not one the run flashes (name, size, content), or cannot be read
  port,                // no port, its settings, or the port failed (opening, reading, writing, closing)
  boot_loader_silent,  // the receiver (boot loader, screen firmware) stopped answering, or never did
  transfer_refused,    // the receiver answered and refused (cancel, too many refusals of a block)
  avrdude_exit,        // avrdude could not run, or did not end by itself with code 0
  interrupted,         // the run was ended from outside (end_run, the program's end, Ctrl-C)
  download,            // the archive could not be had as the catalogue names it
  unpack,              // the archive could not be unpacked, or holds nothing to flash
  signature,           // the signature is missing where required, or does not hold
};

// How a failed run's line reads (run_texts.h).
enum class FailureLine {
  upgrading_failed,       // "Upgrading failed! Detail: <detail>"
  upgrading_interrupted,  // "Upgrading interrupted! Details: <detail>"
  download_error,         // "Firmware downloaded error! Details: <detail>"
  firmware_missing,       // "Firmware doesn't exist" (the server has no such archive)
  extraction_error,       // "Firmware extracted error! Details: <detail>"
  none,                   // an earlier event of the run told it (a refused name, nothing to flash, ...)
};

struct RunFailure {
  FailureCause cause;
  std::string detail;
  FailureLine line = FailureLine::upgrading_failed;
  std::string advice;  // a line of its own after the failure's, ending in "\n"; empty: none
  // Why the port could not be opened, when that ended the run (cause port); other: anything else.
  PortOpenProblem port_problem = PortOpenProblem::other;
};

// The run's end: success, or the failure that ended it.
struct RunVerdict {
  std::optional<RunFailure> failure;

  bool succeeded() const { return !failure; }
  static RunVerdict success() { return {}; }
  static RunVerdict failed(FailureCause cause, std::string detail, FailureLine line = FailureLine::upgrading_failed,
                           std::string advice = {}) {
    return {RunFailure{cause, std::move(detail), line, std::move(advice)}};
  }
};

using RunEvent = std::variant<RunClassified, RunStepBegun, RunProgress, AvrdudeLine, SignatureChecked, BoardUpgraded,
                              ArchiveDownloaded, ArchiveFromCache, ArchiveUnpacked, NothingToFlash, RunVerdict>;

// Hears a run's events, on the thread that makes them: the run's own, or the avrdude relay's,
// which outlives the updator (an observer of a HEX run must outlive avrdude). An observer that
// fails ends the step that told it as any failure of that step does.
class RunObserver {
 public:
  virtual ~RunObserver() = default;
  virtual void on_run_event(const RunEvent& event) = 0;
};

}  // namespace qfu
