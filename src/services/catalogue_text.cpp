#include "services/catalogue_text.h"

#include "platform/failure.h"

namespace qfu {

namespace {

const Json& list_member(const Json& record, const char* name) {
  const Json& value = record.at(name);
  if (!value.is_array()) throw Failure(std::string("\"") + name + "\" is not a list");
  return value;
}

}  // namespace

std::string notice_text(const std::string& message) {
  // Characters are counted as UTF-8 sequences: every byte that is not a continuation byte starts one.
  std::size_t characters = 0;
  for (std::size_t i = 0; i < message.size(); ++i) {
    if ((static_cast<unsigned char>(message[i]) & 0xC0) == 0x80) continue;
    if (++characters > kNoticeLimit) return message.substr(0, i) + "\u2026";
  }
  return message;
}

std::string firmware_item_text(const Json& entry) {
  std::string text;
  for (const Json& tag : list_member(entry, "tag")) text += "[" + tag.get<std::string>() + "]";
  return text + " " + entry.at("name").get<std::string>();
}

void write_firmware_details(const Json& entry, const std::function<void(const std::string&)>& write) {
  write("Firmware:\n");
  write(entry.at("name").get<std::string>() + "\n\n");
  for (const Json& record : list_member(entry, "details")) {
    const Json& type = record.at("type");
    const char* heading = type == "feature" ? "Features:\n" : type == "bug" ? "Bugs:\n" : nullptr;
    if (!heading) continue;
    write(heading);
    for (const Json& description : list_member(record, "description"))
      write(description.get<std::string>() + "\n\n");
  }
}

std::string firmware_details_text(const Json& entry) {
  std::string text;
  write_firmware_details(entry, [&text](const std::string& piece) { text += piece; });
  return text;
}

}  // namespace qfu
