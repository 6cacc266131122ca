#include "catalogue_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

#include "durable_io.h"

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

}  // namespace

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
  std::ifstream in(file, std::ios::binary);
  if (!in) throw CatalogueError("cannot read the catalogue " + file.string());
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw CatalogueError("cannot read the catalogue " + file.string());

  DepthGuard guard(max_depth);
  const bool well_formed = Json::sax_parse(text, &guard);
  if (guard.too_deep) throw CatalogueError(too_deep_text(file.string(), max_depth));
  if (!well_formed) throw CatalogueError("the catalogue " + file.string() + " is not JSON");
  Json catalogue = Json::parse(text);
  check_catalogue(catalogue, file.string(), max_depth);
  return catalogue;
}

void save_catalogue(const std::filesystem::path& file, const Json& catalogue) {
  const std::string text = catalogue.dump(2) + "\n";
  const auto folder = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
  const auto temporary = folder / ("." + file.filename().string() + ".new-" + std::to_string(::getpid()));
  auto fail = [&](const std::string& step) {
    const std::string why = std::strerror(errno);
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw CatalogueError("cannot write the catalogue " + file.string() + " (" + step + "): " + why);
  };

  const int fd = durable_io::open_file(temporary, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) fail("create");
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      fail("write");
    }
    done += static_cast<std::size_t>(n);
  }
  if (durable_io::flush_to_disk(fd) != 0) {
    ::close(fd);
    fail("flush");
  }
  if (::close(fd) != 0) fail("close");
  std::error_code renamed;
  std::filesystem::rename(temporary, file, renamed);  // replaces the old catalogue on Windows too
  if (renamed) {
    errno = renamed.value();
    fail("rename");
  }
  // The rename itself reaches the disk with the folder.
  durable_io::flush_folder(folder);
}

}  // namespace qfu
