#include "cli/board_record.h"

#include <filesystem>
#include <system_error>

#include "cli/cli_exit_status.h"
#include "cli/json_lines.h"
#include "platform/path_text.h"
#include "platform/sha256.h"

namespace qfu {
namespace {

Json text_or_null(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

Json usb_json(const PortInfo& info) {
  return {{"kind", port_kind_name(info.kind)},
          {"vendor_product", info.usb_id ? Json(usb_id_text(*info.usb_id)) : Json(nullptr)},
          {"serial", text_or_null(info.usb_serial)},
          {"manufacturer", text_or_null(info.manufacturer)},
          {"description", text_or_null(info.description)}};
}

}  // namespace

void RecordContext::set_firmware_file(const std::string& file) {
  std::lock_guard lock(mutex_);
  firmware_file_ = file;
}

std::string RecordContext::firmware_file() {
  std::lock_guard lock(mutex_);
  return firmware_file_;
}

void RecordContext::set_version(const std::string& version) {
  std::lock_guard lock(mutex_);
  version_ = version;
}

std::string RecordContext::version() {
  std::lock_guard lock(mutex_);
  return version_;
}

PortInfo RecordContext::port_info(const std::string& port) const {
  for (const auto& info : ports_)
    if (info.device == port) return info;
  return PortInfo{.device = port};
}

BoardRecord::BoardRecord(std::shared_ptr<RecordContext> context, std::string port)
    : context_(std::move(context)), port_(std::move(port)), start_(std::chrono::system_clock::now()) {}

std::optional<Json> BoardRecord::hear(const RunEvent& event) {
  if (done_) return std::nullopt;
  if (const auto* signature = std::get_if<SignatureChecked>(&event)) signer_ = signature->signer;
  if (const auto* progress = std::get_if<RunProgress>(&event)) bytes_sent_ = progress->done;
  const auto* verdict = std::get_if<RunVerdict>(&event);
  if (!verdict) return std::nullopt;
  done_ = true;

  Json record{{"event", "record"}, {"usb", usb_json(context_->port_info(port_))}};
  const std::string file = context_->firmware_file();
  record["file"] = nullptr;
  record["size"] = nullptr;
  record["sha256"] = nullptr;
  if (!file.empty()) {
    const auto path = path_from_text(file);
    record["file"] = path_text(path.filename());
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec) {
      record["size"] = size;
      try {
        record["sha256"] = sha256_of_file(path);
      } catch (const std::exception&) {
      }
    }
  }
  record["version"] = text_or_null(context_->version());
  record["signer"] = text_or_null(signer_);
  record["start"] = rfc3339_utc(start_);
  record["end"] = rfc3339_utc(std::chrono::system_clock::now());
  record["bytes_sent"] = bytes_sent_;
  record["ok"] = verdict->succeeded();
  record["cause"] = verdict->failure ? Json(failure_cause_name(verdict->failure->cause)) : Json(nullptr);
  return record;
}

}  // namespace qfu
