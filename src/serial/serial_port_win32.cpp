// The serial port over the Win32 comm API. The device is opened for overlapped I/O so that every
// wait can also watch a "closed" event: close() sets it, cancels what is pending and releases the
// handle only once no call is using it any more.

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "platform/failure.h"
#include "platform/utf16.h"
#include "platform/win32_error_text.h"
#include "serial/configured_port.h"
#include "serial/port_open_failure.h"
#include "serial/port_users.h"
#include "serial/serial_port.h"
#include "serial/serial_settings.h"

namespace qfu {

namespace {

using Clock = std::chrono::steady_clock;

// "COM4" -> "\\.\COM4", which also reaches COM10 and above.
std::wstring device_path(const std::string& name) {
  std::wstring wide = utf16_from_utf8(name);
  if (wide.rfind(L"\\\\.\\", 0) == 0) return wide;
  return L"\\\\.\\" + wide;
}

// Each failure tells the diagnostic log the call that failed and the caller's place, which the
// failure keeps as its own.
// A port is opened for this program alone, so another program holding it is refused with
// "access denied"; that, not a missing right, is what it means for a serial device.
[[noreturn]] void fail_open(const std::string& name, const char* call, DWORD error,
                            std::source_location where = std::source_location::current()) {
  log_failed_call(call, name + ": " + win32_error_text(error), where);
  PortOpenProblem problem = PortOpenProblem::other;
  std::string reason = win32_error_text(error);
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      problem = PortOpenProblem::missing;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      problem = PortOpenProblem::busy;
      reason = "it is in use by another program";
      break;
    default:
      break;
  }
  throw PortOpenFailure("cannot open " + name + ": " + reason, name, reason, problem, where);
}

[[noreturn]] void fail_io(const char* call, DWORD error, std::source_location where = std::source_location::current()) {
  log_failed_call(call, win32_error_text(error), where);
  switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
    case ERROR_OPERATION_ABORTED:
      throw Failure("serial port disconnected", where);
    default:
      throw Failure("serial port error: " + win32_error_text(error), where);
  }
}

BYTE parity_code(Parity parity) {
  switch (parity) {
    case Parity::even: return EVENPARITY;
    case Parity::odd: return ODDPARITY;
    case Parity::mark: return MARKPARITY;
    case Parity::space: return SPACEPARITY;
    case Parity::none: break;
  }
  return NOPARITY;
}

DWORD milliseconds_until(Clock::time_point deadline) {
  auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<DWORD>(std::min<long long>(ms, INFINITE - 1));
}

class Win32SerialPort final : public ConfiguredPort {
 public:
  ~Win32SerialPort() override { close(); }

  void open() override {
    std::lock_guard lock(mutex_);
    if (handle_ != INVALID_HANDLE_VALUE) throw Failure("serial port is already open");
    const std::string& name = settings_.port;
    HANDLE handle = CreateFileW(device_path(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) fail_open(name, "CreateFileW", GetLastError());
    HANDLE closed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const char* failed = closed ? configure(handle) : "CreateEventW";
    if (failed) {
      DWORD error = GetLastError();
      if (closed) CloseHandle(closed);
      CloseHandle(handle);
      log_failed_call(failed, name + ": " + win32_error_text(error));
      throw Failure("cannot set up " + name + ": " + win32_error_text(error));
    }
    handle_ = handle;
    closed_ = closed;
  }

  bool is_open() const override {
    std::lock_guard lock(mutex_);
    return handle_ != INVALID_HANDLE_VALUE && !users_.closing();
  }

  void close() override {
    std::unique_lock lock(mutex_);
    users_.close(
        lock, handle_ != INVALID_HANDLE_VALUE,
        [&] {
          SetEvent(closed_);
          CancelIoEx(handle_, nullptr);
        },
        [&] {
          CloseHandle(handle_);
          CloseHandle(closed_);
          handle_ = INVALID_HANDLE_VALUE;
          closed_ = nullptr;
        });
  }

  std::size_t in_waiting() override {
    Use use(*this);
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(use.handle, &errors, &status)) fail_io("ClearCommError", GetLastError());
    return status.cbInQue;
  }

  Bytes read(std::size_t n) override {
    Use use(*this);
    auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(std::min(use.timeout, 1e9)));
    Bytes data;
    while (data.size() < n) {
      std::uint8_t buffer[4096];
      DWORD want = static_cast<DWORD>(std::min<std::size_t>(sizeof buffer, n - data.size()));
      DWORD got = use.transfer(false, buffer, want, deadline);
      data.insert(data.end(), buffer, buffer + got);
      if (Clock::now() >= deadline) break;
    }
    return data;
  }

  Bytes readline() override {
    Use use(*this);
    auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(std::min(use.timeout, 1e9)));
    Bytes line;
    while (line.empty() || line.back() != '\n') {
      std::uint8_t byte = 0;
      if (use.transfer(false, &byte, 1, deadline) == 1) {
        line.push_back(byte);
        continue;
      }
      if (Clock::now() >= deadline) break;
    }
    return line;
  }

  void discard_input() override {
    Use use(*this);
    // The driver's receive buffer; the port keeps no bytes of its own.
    if (!PurgeComm(use.handle, PURGE_RXCLEAR)) fail_io("PurgeComm", GetLastError());
  }

  void write(const Bytes& data) override {
    Use use(*this);
    std::size_t done = 0;
    auto deadline = Clock::now() + serial_write_deadline;
    while (done < data.size()) {
      DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 20));
      DWORD moved = use.transfer(true, const_cast<std::uint8_t*>(data.data() + done), chunk, deadline);
      if (moved > 0) {
        done += moved;
        deadline = Clock::now() + serial_write_deadline;
      } else if (Clock::now() >= deadline) {
        // What the device never took is dropped: it must not reach the device should it wake up.
        PurgeComm(use.handle, PURGE_TXABORT | PURGE_TXCLEAR);
        throw Failure(serial_write_stalled);
      }
    }
  }

 private:
  bool holds_device() const override { return handle_ != INVALID_HANDLE_VALUE; }
  // Marks one call as using the handle, from its start to its end; close() waits for all of them.
  struct Use {
    explicit Use(Win32SerialPort& port) : port(port) {
      std::lock_guard lock(port.mutex_);
      port.users_.enter(port.handle_ != INVALID_HANDLE_VALUE);
      handle = port.handle_;
      closed = port.closed_;
      timeout = port.settings_.timeout;
      done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ~Use() {
      if (done) CloseHandle(done);
      std::lock_guard lock(port.mutex_);
      port.users_.leave();
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

    // One overlapped read or write, ended early by the deadline (what came by then counts) or by a
    // close (which fails). A read returns as soon as at least one byte came.
    DWORD transfer(bool writing, std::uint8_t* buffer, DWORD size, Clock::time_point deadline) const {
      if (!done) fail_io("CreateEventW", GetLastError());
      OVERLAPPED overlapped{};
      overlapped.hEvent = done;
      ResetEvent(done);
      BOOL started = writing ? WriteFile(handle, buffer, size, nullptr, &overlapped)
                             : ReadFile(handle, buffer, size, nullptr, &overlapped);
      const char* call = writing ? "WriteFile" : "ReadFile";
      if (!started && GetLastError() != ERROR_IO_PENDING) fail_io(call, GetLastError());
      HANDLE events[2] = {done, closed};
      DWORD wait = deadline == Clock::time_point::max() ? INFINITE : milliseconds_until(deadline);
      DWORD which = WaitForMultipleObjects(2, events, FALSE, wait);
      if (which != WAIT_OBJECT_0) CancelIoEx(handle, &overlapped);
      DWORD moved = 0;
      BOOL finished = GetOverlappedResult(handle, &overlapped, &moved, TRUE);
      if (which == WAIT_OBJECT_0 + 1 || WaitForSingleObject(closed, 0) == WAIT_OBJECT_0)
        throw Failure("serial port was closed");
      if (!finished && GetLastError() != ERROR_OPERATION_ABORTED) fail_io(call, GetLastError());
      return moved;
    }

    Win32SerialPort& port;
    HANDLE handle = INVALID_HANDLE_VALUE;
    HANDLE closed = nullptr;
    HANDLE done = nullptr;
    double timeout = 0;
  };

  // Raw 8-bit line with the settings, no flow control; DTR and RTS stay as the driver has them,
  // except that a handshake mode left by another program is turned into plain "on". The call that
  // failed, its error in GetLastError(); nullptr once the line is set up.
  const char* configure(HANDLE handle) const {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(handle, &dcb)) return "GetCommState";
    dcb.BaudRate = static_cast<DWORD>(settings_.baudrate);
    dcb.ByteSize = static_cast<BYTE>(settings_.bytesize);
    dcb.Parity = parity_code(settings_.parity);
    dcb.StopBits = settings_.stopbits == 2 ? TWOSTOPBITS : ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = settings_.parity != Parity::none;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    if (dcb.fDtrControl == DTR_CONTROL_HANDSHAKE) dcb.fDtrControl = DTR_CONTROL_ENABLE;
    if (dcb.fRtsControl == RTS_CONTROL_HANDSHAKE || dcb.fRtsControl == RTS_CONTROL_TOGGLE)
      dcb.fRtsControl = RTS_CONTROL_ENABLE;
    if (!SetCommState(handle, &dcb)) return "SetCommState";
    // A read completes as soon as one byte is there; the port's own deadline ends a read that waits.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = MAXDWORD - 1;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = 0;
    return SetCommTimeouts(handle, &timeouts) ? nullptr : "SetCommTimeouts";
  }

  HANDLE handle_ = INVALID_HANDLE_VALUE;
  HANDLE closed_ = nullptr;
  PortUsers users_;
};

}  // namespace

std::shared_ptr<SerialPort> make_serial_port() { return std::make_shared<Win32SerialPort>(); }

}  // namespace qfu
