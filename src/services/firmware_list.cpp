#include "services/firmware_list.h"

#include <stdexcept>

#include "services/catalogue_text.h"

namespace qfu {

FirmwareList::FirmwareList(const Json& content) : is_array_(content.is_array()) {
  if (is_array_) {
    entries_.ends.reserve(content.size());
    for (const Json& entry : content) add_entry(entry);
  } else {
    entries_.add(content.dump());
    for (const Json& entry : content) add_item(entry);
  }
  settle();
}

void FirmwareList::add_entry(const Json& entry) {
  entries_.add(entry.dump());
  add_item(entry);
}

void FirmwareList::add_item(const Json& entry) {
  if (broken_entry_) return;
  try {
    items_.add(firmware_item_text(entry));
  } catch (...) {
    broken_entry_ = std::current_exception();
  }
}

// Gives back the room that growing the texts left over.
void FirmwareList::settle() {
  for (PackedTexts* texts : {&entries_, &items_}) {
    texts->text.shrink_to_fit();
    texts->ends.shrink_to_fit();
  }
}

std::vector<Json> FirmwareList::other_entries() const {
  std::vector<Json> entries;
  for (const Json& entry : Json::parse(entries_[0])) entries.push_back(entry);
  return entries;
}

std::size_t FirmwareList::size() const { return is_array_ ? entries_.size() : other_entries().size(); }

Json FirmwareList::operator[](std::size_t position) const {
  if (!is_array_) return other_entries().at(position);
  if (position >= entries_.size()) throw std::out_of_range("no firmware entry " + std::to_string(position));
  return Json::parse(entries_[position]);
}

Json FirmwareList::value() const {
  if (!is_array_) return Json::parse(entries_[0]);
  Json list = Json::array();
  for (std::size_t i = 0; i < entries_.size(); ++i) list.push_back(Json::parse(entries_[i]));
  return list;
}

std::vector<std::string> FirmwareList::item_texts() const {
  std::vector<std::string> items;
  items.reserve(items_.size());
  for (std::size_t i = 0; i < items_.size(); ++i) items.emplace_back(items_[i]);
  return items;
}

}  // namespace qfu
