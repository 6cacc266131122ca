#include "cli/json_lines.h"

#include <ctime>
#include <cstdio>

#include "cli/cli_exit_status.h"
#include "engine/run_texts.h"
#include "platform/failure.h"
#include "platform/path_text.h"

namespace qfu {
namespace {

const char* kind_name(FirmwareKind kind) {
  switch (kind) {
    case FirmwareKind::mainboard_hex:
      return "mainboard_hex";
    case FirmwareKind::mainboard_bin:
      return "mainboard_bin";
    case FirmwareKind::screen_bin:
      return "screen_bin";
    case FirmwareKind::unrecognized:
      break;
  }
  return "unrecognized";
}

const char* step_name(RunStep step) {
  switch (step) {
    case RunStep::settings_read:
      return "settings_read";
    case RunStep::boot_mode:
      return "boot_mode";
    case RunStep::mainboard_transfer:
      return "mainboard_transfer";
    case RunStep::restart:
      return "restart";
    case RunStep::normal_mode:
      return "normal_mode";
    case RunStep::screen_transfer:
      return "screen_transfer";
    case RunStep::avrdude_flash:
      return "avrdude_flash";
    case RunStep::avrdude_started:
      return "avrdude_started";
    case RunStep::avrdude_ended:
      return "avrdude_ended";
    case RunStep::folder_wait:
      return "folder_wait";
    case RunStep::download:
      return "download";
    case RunStep::unpack:
      return "unpack";
  }
  return "unknown";
}

// The lines that the terminal shows for the event, joined, without the last line feed.
std::string shown_text(const RunEvent& event) {
  std::string text;
  for (const auto& line : run_lines(event)) text += line.text;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

struct EventFields {
  Json operator()(const RunClassified& e) const { return {{"event", "classified"}, {"kind", kind_name(e.kind)}}; }
  Json operator()(const RunStepBegun& e) const { return {{"event", "step"}, {"step", step_name(e.step)}}; }
  Json operator()(const RunProgress& e) const {
    return {{"event", "progress"}, {"done", e.done}, {"total", e.total}};
  }
  Json operator()(const AvrdudeLine& e) const {
    return {{"event", "avrdude"},
            {"kind", e.kind == AvrdudeLineKind::output ? "output" : "interrupted"},
            {"text", e.text}};
  }
  Json operator()(const SignatureChecked& e) const { return {{"event", "signature"}, {"signer", e.signer}}; }
  Json operator()(const BoardUpgraded& e) const {
    return {{"event", "upgraded"}, {"board", e.board == UpgradedBoard::mainboard ? "mainboard" : "screen"}};
  }
  Json operator()(const ArchiveDownloaded& e) const { return {{"event", "downloaded"}, {"folder", e.folder}}; }
  Json operator()(const ArchiveFromCache&) const { return {{"event", "from_cache"}}; }
  Json operator()(const ArchiveUnpacked& e) const { return {{"event", "unpacked"}, {"folder", e.folder}}; }
  Json operator()(const NothingToFlash& e) const {
    return {{"event", "nothing_to_flash"}, {"folder", e.folder}, {"screen_image", e.screen_image}};
  }
  Json operator()(const RunVerdict& e) const {
    Json fields{{"event", "verdict"}, {"ok", e.succeeded()}};
    fields["cause"] = e.failure ? Json(failure_cause_name(e.failure->cause)) : Json(nullptr);
    if (e.failure) fields["detail"] = e.failure->detail;
    fields["text"] = shown_text(e);
    return fields;
  }
};

}  // namespace

std::string rfc3339_utc(std::chrono::system_clock::time_point when) {
  const auto since = when.time_since_epoch();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since - seconds).count();
  const std::time_t t = static_cast<std::time_t>(seconds.count());
  std::tm utc{};
#ifdef _WIN32
  gmtime_s(&utc, &t);
#else
  gmtime_r(&t, &utc);
#endif
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis));
  return text;
}

Json run_event_json(const RunEvent& event) { return std::visit(EventFields{}, event); }

JsonLineWriter::JsonLineWriter(TextStream* out, const std::optional<std::filesystem::path>& log) : out_(out) {
  if (log) {
    log_.open(*log, std::ios::out | std::ios::app | std::ios::binary);
    if (!log_) throw Failure("cannot open the log file " + path_text(*log));
    logging_ = true;
  }
}

void JsonLineWriter::write(const std::string& port, const Json& fields) {
  Json line = Json::object();
  line["time"] = rfc3339_utc(std::chrono::system_clock::now());
  line["port"] = port.empty() ? Json(nullptr) : Json(port);
  for (const auto& [key, value] : fields.items()) line[key] = value;
  const std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  std::lock_guard lock(mutex_);
  if (out_) out_->write(text);
  if (logging_) {
    log_ << text;
    log_.flush();
  }
}

}  // namespace qfu
