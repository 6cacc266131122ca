// `remote` and the archive cache: a version fetched once is taken from Firmware/cache after, also
// once the server no longer has it; --no-cache fetches it all the same.
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>
#include <zip.h>

#include "cli/cli_program.h"
#include "news_server.h"

namespace qfu::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(CliRemoteCache, AVersionFetchedOnceIsTakenFromTheCacheUnlessNoCacheIsGiven) {
  const fs::path folder = fs::temp_directory_path() / ("qfu-cli-remote-cache-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  const fs::path program = folder / "program" / "quorlen-upgrador";
  fs::create_directories(folder / "program" / "Firmware" / "origin");
  fs::create_directories(folder / "archives");
  fs::copy_file(kProgram, program);
  int error = 0;
  zip_t* z = zip_open((folder / "archives" / "r.zip").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(z, nullptr);
  const std::string readme = "read me";
  ASSERT_GE(zip_file_add(z, "readme.txt", zip_source_buffer(z, readme.data(), readme.size(), 0), 0), 0);
  ASSERT_EQ(zip_close(z), 0);
  NewsServerOptions options;
  options.archives = folder / "archives";
  options.catalogue = Json::parse(R"({"news": [], "firmwares": [
      {"name": "Readme_V1", "tag": [], "url": "{base}/r.zip", "details": []}]})");
  NewsServer server(options);
  server.start();

  // The archive holds nothing to flash: each run ends with its "Nothing was flashed" line, or
  // with the download's failure; both are exit 6.
  auto second_line = [&](std::vector<std::string> more) {
    std::vector<std::string> args{"remote", "--port", "/dev/null", "--server", server.ws_server(), "Readme_V1"};
    args.insert(args.begin() + 1, more.begin(), more.end());
    CliProgram run(args, Stdout::pipe, program);
    EXPECT_EQ(run.wait_for(30s), 6) << run.out() << run.err();
    const auto lines = lines_of(run.out());
    return lines.size() > 1 ? lines[1] : run.out();
  };
  EXPECT_EQ(second_line({}), "\u2714 Firmware downloaded to Firmware/origin/");
  fs::remove(folder / "archives" / "r.zip");
  EXPECT_EQ(second_line({}), "\u2714 Firmware taken from the cache");
  EXPECT_EQ(second_line({"--no-cache"}), "\u2718 Firmware doesn't exist");
  fs::remove_all(folder);
}

}  // namespace
}  // namespace qfu::test
