#include "services/net_conf.h"

#include <string_view>

#include "platform/side_file.h"
#include "services/bounded_json.h"

namespace qfu {

NetConf read_net_conf(const std::filesystem::path& net_conf) {
  const WholeFile file = read_side_file(net_conf);
  if (file.problem == WholeFile::Problem::missing) return {NetConf::State::missing, {}};
  if (file.problem != WholeFile::Problem::none) return {NetConf::State::broken, {}};
  std::string_view json(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size());
  // Notepad starts a UTF-8 file with a byte order mark.
  constexpr std::string_view bom = "\xEF\xBB\xBF";
  if (json.starts_with(bom)) json.remove_prefix(bom.size());
  std::optional<Json> parsed = parse_bounded_json(json);
  if (!parsed || !parsed->is_object() || !parsed->contains("news")) return {NetConf::State::broken, {}};
  return {NetConf::State::read, std::move((*parsed)["news"])};
}

std::optional<Json> net_conf_news(const std::filesystem::path& net_conf) {
  NetConf read = read_net_conf(net_conf);
  if (read.state != NetConf::State::read) return std::nullopt;
  return std::move(read.news);
}

std::string missing_net_conf_text(const std::filesystem::path& net_conf) {
  return "No news server is configured: write its address into " + net_conf.string();
}

}  // namespace qfu
