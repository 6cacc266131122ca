#pragma once
// The catalogue file: {"news": [...], "firmwares": [...]}, read with a bound on its nesting and
// written so that a reader sees either the old or the new file, never a part of one.

#include <cstddef>
#include <filesystem>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "server_limits.h"

namespace qfu {

using Json = nlohmann::json;

// What is wrong with a catalogue, in words that name the file.
class CatalogueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads and checks a catalogue file. Throws CatalogueError when it cannot be read, is larger than
// kMaxCatalogueBytes (looked at before it is parsed), is not JSON, is nested deeper than
// `max_depth` lists and objects, is not a catalogue, or holds an entry that the tool cannot show
// (check_entries).
Json load_catalogue(const std::filesystem::path& file, std::size_t max_depth = kMaxCatalogueDepth);

// Throws CatalogueError, "SOURCE: firmwares[3]: ..." (the list, the entry's index and what is
// wrong), for the first entry of the wrong shape. A news entry is an object with a text "type", and
// a text "message" when its type is shown ("info", "featureOrFixed"). A firmware entry is an object
// with a text "name" and "url", a "tag" list of texts and a "details" list of objects, each with a
// text "type" and, for "feature" and "bug", a "description" list of texts; "size", when given, is
// a whole number, "sha256" 64 hex digits and "signature" a text. Other members are left alone.
void check_entries(const Json& catalogue, const std::string& source);

// The deepest nesting of lists and objects in `value` (a text or number: 0), found without
// recursion, so that any depth is safe to measure.
std::size_t json_depth(const Json& value);

// Throws CatalogueError (naming `source`) when `catalogue` is nested too deep or lacks the lists.
void check_catalogue(const Json& catalogue, const std::string& source, std::size_t max_depth = kMaxCatalogueDepth);

// The text that save_catalogue writes. Throws CatalogueError when it would be larger than
// kMaxCatalogueBytes (a server would refuse it).
std::string catalogue_text(const std::filesystem::path& file, const Json& catalogue);

// Writes `catalogue` to a hidden file beside `file`, flushes it to disk and renames it over `file`.
// Throws CatalogueError when any step fails or the text would be larger than kMaxCatalogueBytes
// (a server would refuse it); `file` is then left as it was.
void save_catalogue(const std::filesystem::path& file, const Json& catalogue);

}  // namespace qfu
