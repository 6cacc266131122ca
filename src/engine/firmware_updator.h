#pragma once
// The firmware update engine. The application makes one updator per upgrade run, hands it an
// observer of the run's events (run_event.h) and calls update_firmware once: the file's name tells
// which board it is for and how it travels (firmware_classifier.h), and one of three flows runs,
// reporting every step, and at its end one verdict:
//   - a mainboard Intel HEX image is flashed by avrdude, whose error stream a background relay
//     reports line by line, and then avrdude's verdict (avrdude_runner.h); update_firmware returns
//     once the relay has started;
//   - a binary mainboard image is sent with YModem after the boot-mode keys "c" and "1";
//   - a binary screen image is sent with GModem after a fixed wait for the machine's normal mode.
// A binary flow closes the port it opened when it ends, however it ends: after BoardUpgraded, or
// before its failed verdict (its trace on standard error), so that the port is free for another
// program once the failure shows; nothing else is undone, and nothing reaches the caller. The HEX
// flow never opens the port: avrdude does.
//
// The port watcher may call has_serial_client / serial_connected / close_serial from its own
// thread while a flow runs; the current client is therefore held atomically.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/firmware_classifier.h"
#include "engine/local_signature.h"
#include "engine/run_event.h"
#include "platform/bytes.h"
#include "platform/child_process.h"
#include "serial/serial_port_client.h"

namespace qfu {

// Seams for tests; the product uses the defaults.
struct UpdatorOptions {
  std::chrono::milliseconds boot_key_lead{300}, boot_key_gap{100}, boot_key_tail{100};
  std::chrono::milliseconds normal_drain{3000}, normal_quiet{5000};
  std::chrono::milliseconds reply_tick{1000};   // the senders' reply timer period
  std::chrono::milliseconds avrdude_silence{60000};  // avrdude is ended after writing nothing this long
  // The folder whose avrdude is taken before the search path's (the program folder, as the
  // program gives it); empty: the search path only.
  std::filesystem::path avrdude_folder;
  SerialPortClient::PortFactory port_factory;   // empty: the platform's serial port
  // Not a seam: called once a binary flow has read its image whole, before the machine is
  // touched, so that the run's hold on the Firmware folder ends there (firmware_folder_lock.h).
  // Never called by the HEX flow, whose avrdude reads the file itself.
  std::function<void()> image_read;
  // Not a seam: how the file's signature is checked (local_signature.h), on the bytes read, before
  // the machine is touched; SignatureChecked when it passes. Empty: never, as for a remote run's
  // image, whose archive was checked.
  LocalSignaturePolicy local_signature;
};

// The ATmega2560's flash: no binary mainboard image can be larger.
inline constexpr std::size_t mainboard_flash_size = 256 * 1024;
// The largest screen or HEX image that is read (far beyond any real one).
inline constexpr std::size_t firmware_file_limit = 64 * 1024 * 1024;

class FirmwareUpdator {
 public:
  explicit FirmwareUpdator(RunObserver& observer, UpdatorOptions options = {});
  // Releases the port as a flow's end does (release_port), should anything have left it open.
  ~FirmwareUpdator();
  FirmwareUpdator(const FirmwareUpdator&) = delete;
  FirmwareUpdator& operator=(const FirmwareUpdator&) = delete;

  // Classifies `firmware_file` and runs its flow; reports everything to the observer, never fails.
  // A HEX run goes on after it returns, until avrdude has ended (wait_for_run_end).
  void update_firmware(const std::string& profile, const std::string& com, const std::string& firmware_file);
  // The same with the board and method given: an unpacked archive member is judged by its name in
  // the archive, never by the folders above the extraction folder (the program's own, such as a
  // user's folder that happens to hold "_S_").
  void update_firmware_as(FirmwareKind kind, const std::string& profile, const std::string& com,
                          const std::string& firmware_file);
  // Returns once the run is over: at once for the binary flows, after avrdude's verdict for HEX.
  // The verdict has been reported by then, unless the observer failed.
  void wait_for_run_end() const;

  // For the application's close_connection, from any thread.
  bool has_serial_client() const;  // the port was opened at least once
  bool serial_connected() const;   // there is a client and it is connected
  // The client's disconnect; "no serial port connected" when it is not connected or there is none.
  void close_serial();
  // Ends the run's use of the port for good, from any thread: closes a connected port (an open in
  // progress completes first) and returns once it is closed; every later open fails with "the run
  // was ended", so that the run touches the port no more.
  void end_run();

  // The steps of the flows; each fails with a Failure carrying a short text.
  // Fails with "no port detected!" for the sentinel "Empty", with "broken profile" for a bad file.
  void initialize_serial_configuration(const std::string& profile, const std::string& com);
  // Disconnects a connected earlier client, makes a new one (stored at once) and connects it.
  void open_serial();
  // Reads the firmware file whole before the machine is touched: a regular file, not empty and at
  // most `limit` bytes (too big: "<file> is larger than <limit_text>"); fails naming the file.
  void load_firmware_image(const std::string& firmware_file, std::size_t limit, const std::string& limit_text);
  // open_serial, a listener drains the port while "c" and then "1" are typed, the listener stops.
  // A C that the boot loader sent after the "1" and that ends what was heard is kept as its first
  // request (boot_request_watch.h), for the next upgrade_mainboard.
  void enter_boot_mode();
  // YModem transfer of the file `mainboard` over the client's port; "cannot open firmware".
  // Begins with block 0 when enter_boot_mode kept the boot loader's request, else waits for it.
  void upgrade_mainboard(const std::string& mainboard);
  void reconnect_serial();
  // open_serial (any failure: "cannot make serial port object"), drain, stop draining, wait.
  void enter_normal_mode();
  // GModem transfer of the file `LCD` over the client's port; "cannot open firmware".
  void upgrade_screen(const std::string& LCD);
  void start_on_data_received(std::function<void(const Bytes&)> func);
  // Stops the listener and returns once its thread has ended.
  void stop_serial_listener();
  // Discards what it is given: bytes drained by the listener, or a sender's trace.
  void data_received_handler(const Bytes& data);
  void data_received_handler(const std::string& trace);
  // RunProgress after `ok_count` of `total_count` blocks of `block_size` bytes were taken.
  void output_progress(int total_count, int ok_count, std::size_t block_size);
  // The avrdude relay to the updator's observer (the hex flow's worker runs relay_avrdude_output
  // on the observer itself, so that it outlives the updator).
  void read_progress_in_avrdude(ChildProcess& upgrador);

  // The settings of the last settings step.
  const std::string& port() const { return port_; }
  const SerialLine& line() const { return line_; }
  // The current client, or nullptr before the first open_serial.
  std::shared_ptr<SerialPortClient> serial_client() const { return ser.load(); }

 private:
  void run_hex_flow(const std::string& com, const std::string& firmware_file);
  void run_mainboard_flow(const std::string& profile, const std::string& com, const std::string& firmware_file);
  void run_screen_flow(const std::string& profile, const std::string& com, const std::string& firmware_file);
  // How a flow ends on a failure, once release_port has run: the failed verdict with the failure's
  // text and the cause of the step that failed (interrupted once end_run has been called), its
  // trace on standard error; a port that could not be opened adds the system's reason as advice.
  void report_failure();
  void report(const RunEvent& event);
  void begin(RunStep step) { report(RunStepBegun{step}); }
  bool run_was_ended();
  // Ends the updator's hold on the port: stops a listener that still runs, closes a connected
  // port and returns once it is closed (also when another thread, such as the port watcher,
  // closes it at the same moment). Never fails; later opens are still allowed.
  void release_port() noexcept;
  // Checks the signature of the file that `image` was read from, as options_.local_signature says.
  void check_signature(const std::string& firmware_file, const Bytes& image);
  // The loaded image for `path`, or the file read now ("cannot open firmware" when it cannot be).
  Bytes image_for(const std::string& path, std::size_t limit);
  std::shared_ptr<SerialPortClient> client() const;
  // The client's port, looked up afresh; fails when the client holds none any more.
  std::shared_ptr<SerialPort> current_port() const;
  // What the client's port holds unread; 1 when it cannot tell.
  std::size_t bytes_waiting() const noexcept;

  RunObserver& observer_;
  UpdatorOptions options_;
  FailureCause cause_ = FailureCause::port;  // of the step under way, should it fail
  std::atomic<std::shared_ptr<SerialPortClient>> ser;
  std::mutex port_gate_;     // an open against end_run
  bool run_ended_ = false;   // under port_gate_
  std::shared_ptr<SerialPortClient> listening_client_;  // the client whose listener runs, if any
  bool boot_request_taken_ = false;  // enter_boot_mode heard the boot loader's first C
  std::optional<Bytes> image_;      // the firmware file as read by load_firmware_image
  std::string image_path_;          // the path it was read from
  std::shared_future<void> hex_run_;  // ready once avrdude's verdict is written
  std::string port_;
  SerialLine line_;
};

}  // namespace qfu
