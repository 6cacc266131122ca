#include "catalogue_file.h"

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

#include "durable_file.h"
#include "platform/whole_file.h"

namespace qfu {

namespace {

// Counts the nesting while the text is scanned and stops the scan as soon as it is too deep, so
// that no tree of such depth is ever built.
class DepthGuard : public nlohmann::json_sax<Json> {
 public:
  explicit DepthGuard(std::size_t max_depth) : max_depth_(max_depth) {}
  bool too_deep = false;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return enter(); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return leave(); }
  bool start_array(std::size_t) override { return enter(); }
  bool end_array() override { return leave(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool enter() {
    if (++depth_ > max_depth_) too_deep = true;
    return !too_deep;
  }
  bool leave() {
    --depth_;
    return true;
  }
  std::size_t max_depth_;
  std::size_t depth_ = 0;
};

std::string too_deep_text(const std::string& source, std::size_t max_depth) {
  return "the catalogue " + source + " is nested deeper than " + std::to_string(max_depth) + " levels";
}

const char* const kMaxCatalogueText = "8 MiB";
static_assert(kMaxCatalogueBytes == 8 * 1024 * 1024, "kMaxCatalogueText says the limit");

bool is_text_list(const Json& value) {
  return value.is_array() && std::all_of(value.begin(), value.end(), [](const Json& v) { return v.is_string(); });
}

bool is_text(const Json& record, const char* member) {
  const auto found = record.find(member);
  return found != record.end() && found->is_string();
}

// What is wrong with a news entry, or nothing.
std::string news_fault(const Json& entry) {
  if (!entry.is_object()) return "the entry is not an object";
  if (!is_text(entry, "type")) return "\"type\" is missing or not text";
  const bool shown = entry["type"] == "info" || entry["type"] == "featureOrFixed";
  if (shown && !is_text(entry, "message")) return "\"message\" is missing or not text";
  return {};
}

std::string details_fault(const Json& details) {
  if (!details.is_array()) return "\"details\" is not a list";
  for (std::size_t i = 0; i < details.size(); ++i) {
    const Json& record = details[i];
    const std::string at = "\"details\"[" + std::to_string(i) + "]";
    if (!record.is_object() || !is_text(record, "type")) return at + " is not an object with a text \"type\"";
    const bool shown = record["type"] == "feature" || record["type"] == "bug";
    if (shown && !is_text_list(record.value("description", Json()))) return at + ": \"description\" is missing or not a list of texts";
  }
  return {};
}

// What is wrong with a firmware entry, or nothing. What the tool's list box, details view and
// download take (src/services: catalogue_text.cpp, firmware_download.cpp).
std::string firmware_fault(const Json& entry) {
  if (!entry.is_object()) return "the entry is not an object";
  if (!is_text(entry, "name")) return "\"name\" is missing or not text";
  if (!is_text_list(entry.value("tag", Json()))) return "\"tag\" is missing or not a list of texts";
  if (!is_text(entry, "url")) return "\"url\" is missing or not text";
  if (!entry.contains("details")) return "\"details\" is missing";
  if (std::string fault = details_fault(entry["details"]); !fault.empty()) return fault;
  if (const auto size = entry.find("size"); size != entry.end() && !size->is_number_unsigned() &&
                                             !(size->is_number_integer() && size->get<std::int64_t>() >= 0))
    return "\"size\" is not a whole number of bytes";
  if (const auto sha = entry.find("sha256"); sha != entry.end()) {
    const bool hex = sha->is_string() && sha->get_ref<const std::string&>().size() == 64 &&
                     std::all_of(sha->get_ref<const std::string&>().begin(), sha->get_ref<const std::string&>().end(),
                                 [](unsigned char c) { return std::isxdigit(c); });
    if (!hex) return "\"sha256\" is not 64 hex digits";
  }
  if (entry.contains("signature") && !entry["signature"].is_string()) return "\"signature\" is not text";
  return {};
}

}  // namespace

void check_entries(const Json& catalogue, const std::string& source) {
  const std::pair<const char*, std::string (*)(const Json&)> lists[] = {{"news", news_fault}, {"firmwares", firmware_fault}};
  for (const auto& [list, fault_of] : lists) {
    const Json& entries = catalogue.at(list);
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (std::string fault = fault_of(entries[i]); !fault.empty())
        throw CatalogueError(source + ": " + list + "[" + std::to_string(i) + "]: " + fault);
  }
}

std::size_t json_depth(const Json& value) {
  std::size_t deepest = 0;
  std::vector<std::pair<const Json*, std::size_t>> pending{{&value, 0}};
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    if (!node->is_structured()) continue;
    deepest = std::max(deepest, depth + 1);
    for (const Json& member : *node) pending.emplace_back(&member, depth + 1);
  }
  return deepest;
}

void check_catalogue(const Json& catalogue, const std::string& source, std::size_t max_depth) {
  if (json_depth(catalogue) > max_depth) throw CatalogueError(too_deep_text(source, max_depth));
  if (!catalogue.is_object() || !catalogue.value("news", Json()).is_array() ||
      !catalogue.value("firmwares", Json()).is_array())
    throw CatalogueError("the catalogue " + source + " is not an object with the lists \"news\" and \"firmwares\"");
}

Json load_catalogue(const std::filesystem::path& file, std::size_t max_depth) {
  WholeFile read = read_whole_file(file, kMaxCatalogueBytes);
  switch (read.problem) {
    case WholeFile::Problem::none: break;
    case WholeFile::Problem::too_big:
      throw CatalogueError("the catalogue " + file.string() + " is larger than " + kMaxCatalogueText);
    case WholeFile::Problem::unreadable:
      throw CatalogueError("cannot read the catalogue " + file.string() + ": " + read.reason);
    default: throw CatalogueError("cannot read the catalogue " + file.string());
  }
  const std::string text = to_string(read.bytes);
  read = WholeFile();

  DepthGuard guard(max_depth);
  const bool well_formed = Json::sax_parse(text, &guard);
  if (guard.too_deep) throw CatalogueError(too_deep_text(file.string(), max_depth));
  if (!well_formed) throw CatalogueError("the catalogue " + file.string() + " is not JSON");
  Json catalogue = Json::parse(text);
  check_catalogue(catalogue, file.string(), max_depth);
  check_entries(catalogue, file.string());
  return catalogue;
}

std::string catalogue_text(const std::filesystem::path& file, const Json& catalogue) {
  std::string text = catalogue.dump(2) + "\n";
  if (text.size() > kMaxCatalogueBytes)
    throw CatalogueError("the catalogue " + file.string() + " would be larger than " + kMaxCatalogueText +
                         ", which no server reads: take old versions out of it first");
  return text;
}

void save_catalogue(const std::filesystem::path& file, const Json& catalogue) {
  const auto folder = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
  const auto temporary = folder / ("." + file.filename().string() + ".new-" + unique_suffix());
  const std::string text = catalogue_text(file, catalogue);
  try {
    write_durably(temporary, file, text);
  } catch (const std::runtime_error& e) {
    throw CatalogueError("cannot write the catalogue " + file.string() + " (" + e.what() + ")");
  }
}

}  // namespace qfu
