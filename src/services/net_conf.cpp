#include "services/net_conf.h"

#include <string_view>

#include "platform/side_file.h"
#include "services/bounded_json.h"

namespace qfu {

std::optional<Json> net_conf_news(const std::filesystem::path& net_conf) {
  const WholeFile file = read_side_file(net_conf);
  if (file.problem != WholeFile::Problem::none) return std::nullopt;
  std::string_view json(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size());
  // Notepad starts a UTF-8 file with a byte order mark.
  constexpr std::string_view bom = "\xEF\xBB\xBF";
  if (json.starts_with(bom)) json.remove_prefix(bom.size());
  std::optional<Json> parsed = parse_bounded_json(json);
  if (!parsed || !parsed->is_object() || !parsed->contains("news")) return std::nullopt;
  return std::move((*parsed)["news"]);
}

}  // namespace qfu
