#include "cli/cli_flash.h"

#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include "cli/cli_exit_status.h"
#include "cli/cli_interrupt.h"
#include "engine/avrdude_runner.h"
#include "engine/firmware_folder_lock.h"
#include "engine/firmware_updator.h"
#include "engine/run_event.h"
#include "platform/failure.h"
#include "platform/end_process.h"
#include "workers/catchable_thread.h"

namespace qfu {
namespace {

using namespace std::chrono_literals;

// How long Ctrl-C waits for the next block before it closes the port under the transfer; a block
// takes about 0.1 s at 115200 baud.
constexpr auto kNextBlockBound = 2s;
// How long the cancel may take (a machine that takes no more bytes blocks the write) before the
// port is closed under it, and how long the closing may take after that before the process ends
// all the same.
constexpr auto kCancelBound = 1s;
constexpr auto kCloseBound = 3s;
// How long an ended avrdude may take to be gone, with its hold on the port.
constexpr auto kAvrdudeEndBound = 3s;
constexpr std::uint8_t kCancel = 0x18;

enum class Flow { none, hex, mainboard, screen };

Flow flow_of(FirmwareKind kind) {
  switch (kind) {
    case FirmwareKind::mainboard_hex:
      return Flow::hex;
    case FirmwareKind::mainboard_bin:
      return Flow::mainboard;
    case FirmwareKind::screen_bin:
      return Flow::screen;
    case FirmwareKind::unrecognized:
      break;
  }
  return Flow::none;
}

// One run: what its events have told so far, and how an interrupt stops it.
// The listener and the interrupt handler hold it, so that neither can outlive it.
class FlashRun : public std::enable_shared_from_this<FlashRun> {
 public:
  FlashRun(TerminalOutput& output, bool port_missing) : output_(output), port_missing_(port_missing) {}

  // `own_interrupt`: the run takes the interrupt handler for itself; else one that stops every
  // run (run_upgrades) has it.
  int run(const UpgradeBody& body, bool own_interrupt = true) {
    auto self = shared_from_this();
    output_.set_listener([self](const RunEvent& event) { self->hear(event); });
    if (own_interrupt) set_interrupt_handler([self](int status) { self->interrupt(status); });

    body([this](std::shared_ptr<FirmwareUpdator> updator) {
      std::lock_guard lock(updator_mutex_);
      updator_ = std::move(updator);
      // An updator made after an interrupt has stopped the run never opens the port.
      if (stopped()) updator_->end_run();
    });
    const int status = outcome();

    output_.set_listener({});
    output_.finish();
    {
      std::lock_guard lock(updator_mutex_);
      updator_.reset();  // its flow has closed the port; anything left open goes with it
    }
    // Only now: an interrupt until here ends the process once the port is released.
    if (own_interrupt) set_interrupt_handler({});
    return status;
  }

  std::optional<RunVerdict> verdict() {
    std::lock_guard lock(mutex_);
    return verdict_;
  }

  // On the interrupt's own thread; ends the process, once the run's port is closed and avrdude
  // has ended (each wait bounded; a second interrupt ends the process at once).
  void interrupt(int status) {
    stop_for_interrupt(status);
    end_running_avrdude_within(kAvrdudeEndBound);
    end_process(status);
  }

  // What an interrupt does to this run: its transfer stops at its next block, and the call returns
  // once its port is closed (bounded).
  void stop_for_interrupt(int status) {
    {
      std::lock_guard lock(mutex_);
      interrupt_requested_ = true;
    }
    changed_.notify_all();
    // The failure traces that the closing of the port brings belong to the debug log only.
    if (spdlog::get_level() > spdlog::level::debug) spdlog::set_level(spdlog::level::critical);
    // The flow's own failure line, which the closing of the port brings, is not news.
    output_.write_last(RunVerdict::failed(FailureCause::interrupted,
                                          status == 130 ? "stopped by Ctrl-C" : "stopped by a termination request",
                                          FailureLine::upgrading_interrupted));
    {
      std::unique_lock lock(mutex_);
      interrupted_ = true;
      changed_.wait_for(lock, kNextBlockBound, [&] { return stopped_ || !in_transfer_ || returned_; });
    }
    release_port();
  }

 private:
  void hear(const RunEvent& event) {
    bool stop_now = false;
    {
      std::lock_guard lock(mutex_);
      if (const auto* classified = std::get_if<RunClassified>(&event)) {
        flow_ = flow_of(classified->kind);
        in_transfer_ = false;
      } else if (const auto* step = std::get_if<RunStepBegun>(&event)) {
        in_transfer_ = step->step == RunStep::mainboard_transfer || step->step == RunStep::screen_transfer;
        if (step->step == RunStep::avrdude_started) relay_started_ = true;
      } else if (std::holds_alternative<RunProgress>(event)) {
        // A block has been answered: the moment at which an interrupt stops the transfer.
        stop_now = in_transfer_ && interrupted_;
      } else if (const auto* verdict = std::get_if<RunVerdict>(&event)) {
        // A failure leaves the transfer's state as it was: the interrupt's own, which comes while
        // the transfer still runs, waits for its next block.
        if (!verdict_) verdict_ = *verdict;
      } else if (!std::holds_alternative<AvrdudeLine>(event)) {
        in_transfer_ = false;
      }
    }
    changed_.notify_all();
    if (stop_now) stop_transfer();
  }

  // Called once the body has returned. A HEX flow's relay may still run (a body that does not
  // wait for the run's end): its verdict comes once avrdude has ended.
  int outcome() {
    std::unique_lock lock(mutex_);
    returned_ = true;
    changed_.notify_all();
    // An interrupted run is ended by the interrupt, with its own exit status.
    auto leave_to_interrupt = [&] {
      if (interrupt_requested_) changed_.wait(lock, [] { return false; });
    };
    leave_to_interrupt();
    // avrdude runs until it ends, however long it takes: Ctrl-C ends one that takes too long.
    if (flow_ == Flow::hex && relay_started_) {
      changed_.wait(lock, [&] { return verdict_.has_value() || interrupt_requested_; });
      leave_to_interrupt();
    }
    if (!verdict_) spdlog::warn("the run ended without a verdict: counted as failed");
    return verdict_ ? exit_status_of(*verdict_, port_missing_) : exit_upgrade_failed;
  }

  bool stopped() {
    std::lock_guard lock(mutex_);
    return stopped_;
  }

  // Stops the run (stop_transfer) and returns once its port is closed, also when the transfer's
  // thread has begun the stop; a cancel that the machine does not take is cut short by closing
  // the port under it.
  void release_port() {
    auto released = std::make_shared<std::promise<void>>();
    auto done = released->get_future();
    // Its own thread, which the process's end does not wait for: a stop that hangs is cut short.
    std::make_shared<CatchableThread>([self = shared_from_this(), released] {
      self->stop_transfer();
      released->set_value();
    })->start();
    if (done.wait_for(kCancelBound) == std::future_status::ready) return;
    std::shared_ptr<SerialPort> port;
    {
      std::lock_guard lock(mutex_);
      port = cancel_port_;
    }
    spdlog::warn("the transfer's cancel is not taken: the port is closed under it");
    if (port) port->close();
    if (done.wait_for(kCloseBound) != std::future_status::ready)
      spdlog::warn("the port was not closed within {} s of the interrupt", (kCancelBound + kCloseBound).count());
  }

  // Cancels a mainboard transfer in progress (the first call does) and ends the run's use of the
  // port; returns once the port is closed. A second call waits until the first one is done.
  void stop_transfer() {
    std::lock_guard updator_lock(updator_mutex_);
    bool cancel;
    {
      std::lock_guard lock(mutex_);
      cancel = !stopped_ && flow_ == Flow::mainboard && in_transfer_;
      stopped_ = true;
    }
    if (updator_) {
      if (cancel) {
        try {
          if (auto client = updator_->serial_client())
            if (auto port = client->serial()) {
              {
                std::lock_guard lock(mutex_);
                cancel_port_ = port;
              }
              port->write(Bytes{kCancel, kCancel});
            }
        } catch (const std::exception& e) {
          spdlog::warn("cancelling the transfer failed: {}", e.what());
        }
      }
      try {
        updator_->end_run();
      } catch (const std::exception& e) {
        spdlog::debug("closing the port after an interrupt: {}", e.what());
      }
    }
    changed_.notify_all();
  }

  TerminalOutput& output_;
  const bool port_missing_;  // the run has no port to open
  std::mutex mutex_;
  std::condition_variable changed_;
  Flow flow_ = Flow::none;
  bool in_transfer_ = false;   // from the transfer's step to the next event other than its progress
  bool relay_started_ = false; // avrdude's relay has begun
  std::optional<RunVerdict> verdict_;  // the run's, once told
  bool returned_ = false;      // the body has returned
  bool interrupt_requested_ = false;  // Ctrl-C came: the interrupt decides the exit status
  bool interrupted_ = false;          // and the transfer is to stop at its next block
  bool stopped_ = false;        // the run is stopped: its updator opens no port any more
  std::shared_ptr<SerialPort> cancel_port_;  // the port that the cancel is written to
  std::mutex updator_mutex_;   // the updator's end against an interrupt that uses it; before mutex_
  std::shared_ptr<FirmwareUpdator> updator_;
};

}  // namespace

int run_upgrade(const UpgradeBody& body, TerminalOutput& output, bool port_missing) {
  return std::make_shared<FlashRun>(output, port_missing)->run(body);
}

std::vector<UpgradeOutcome> run_upgrades(const std::vector<PortUpgrade>& upgrades) {
  std::vector<std::shared_ptr<FlashRun>> runs;
  for (const auto& upgrade : upgrades) runs.push_back(std::make_shared<FlashRun>(*upgrade.output, upgrade.port_missing));
  // Every run stops at once, each on a thread of its own, so that a port that takes long to close
  // does not hold the others open; the process ends once each is released and avrdude is gone.
  set_interrupt_handler([runs](int status) {
    {
      std::vector<std::jthread> stopping;
      for (const auto& run : runs) stopping.emplace_back([run, status] { run->stop_for_interrupt(status); });
    }
    end_running_avrdude_within(kAvrdudeEndBound);
    end_process(status);
  });
  std::vector<UpgradeOutcome> outcomes(upgrades.size());
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < upgrades.size(); ++i)
      threads.emplace_back([&, i] {
        outcomes[i].status = runs[i]->run(upgrades[i].body, false);
        outcomes[i].verdict = runs[i]->verdict();
      });
  }
  set_interrupt_handler({});
  return outcomes;
}

UpgradeBody flash_body(const FlashRequest& request, TerminalOutput& output) {
  return [request, &output](const auto& adopt) {
    // A file inside the Firmware folder is read under its lock, for HEX until avrdude has ended.
    auto folder_lock = std::make_shared<FolderLock>();
    UpdatorOptions options;
    options.image_read = release_on_image_read(folder_lock);
    options.local_signature = request.signature;
    options.avrdude_folder = request.program_folder;
    auto updator = std::make_shared<FirmwareUpdator>(output, options);
    adopt(updator);
    try {
      *folder_lock = lock_for_local_file(output, request.firmware_file, request.firmware_folder);
    } catch (const Failure& e) {
      output.on_run_event(local_lock_verdict(e.what()));
      return;
    }
    updator->update_firmware(request.profile, request.com, request.firmware_file);
    updator->wait_for_run_end();
  };
}

int run_flash(const FlashRequest& request, TerminalOutput& output) {
  return run_upgrade(flash_body(request, output), output, request.com == no_port_listed);
}

}  // namespace qfu
