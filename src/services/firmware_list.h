#pragma once
// The firmware list as the news server sent it, held small: a list of ten thousand versions
// parsed into JSON values takes seven times the room of its text, so each entry is kept as its
// compact text and parsed again when it is read. Each entry's line of the list box is made while
// the parsed value is at hand, which costs a tenth of parsing the entries again.
//
// Entries are what a walk over the list's value meets: the elements of an array, the values of
// an object (in key order), nothing for null, the value itself otherwise. Only an array is a
// list of versions that can be chosen by position; anything else is shown as it is and chosen
// from never.
//
// The texts are written with the keys of each object in order, so two lists hold equal values
// exactly when their texts and their entries' ends are equal: comparing two lists is comparing
// two strings.

#include <cstddef>
#include <exception>
#include <string>
#include <vector>

#include "services/json.h"
#include "services/packed_texts.h"

namespace qfu {

class FirmwareList {
 public:
  explicit FirmwareList(const Json& content);

  bool is_array() const { return is_array_; }
  std::size_t size() const;
  // Entry `position` (< size()), parsed from its text.
  Json operator[](std::size_t position) const;
  // The list's value, whole.
  Json value() const;

  // The list box's line of each entry ("[tag][tag] name"), up to the first entry that has
  // none; the failure that entry met, or nullptr when every entry has its line.
  std::vector<std::string> item_texts() const;
  std::exception_ptr broken_entry() const { return broken_entry_; }

  bool operator==(const FirmwareList& other) const {
    return is_array_ == other.is_array_ && entries_ == other.entries_;
  }

 private:
  friend class FirmwareListBuilder;
  FirmwareList() = default;
  void add_entry(const Json& entry);  // an array's
  void add_item(const Json& entry);
  void settle();
  std::vector<Json> other_entries() const;

  bool is_array_ = false;
  // An array: its elements' texts. Anything else: one text, of the whole value.
  PackedTexts entries_;
  PackedTexts items_;
  std::exception_ptr broken_entry_;
};

// An array's list made an entry at a time, as a parse meets them, so that the whole array is
// never held as values.
class FirmwareListBuilder {
 public:
  // `room`: what the entries' texts are expected to take at most (the message's size), so that
  // they are not copied again and again while they grow.
  explicit FirmwareListBuilder(std::size_t room = 0) {
    list_.is_array_ = true;
    list_.entries_.text.reserve(room);
  }
  void add(const Json& entry) { list_.add_entry(entry); }
  FirmwareList finish() && {
    list_.settle();
    return std::move(list_);
  }

 private:
  FirmwareList list_;
};

}  // namespace qfu
