// The news-server program refuses to start, with a line on the standard error and exit status 1,
// when its archives folder or its catalogue cannot be served; the options of its fair slots.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "services/news_server_process.h"
#include "support/test_helpers.h"

namespace qfu {
namespace {

namespace fs = std::filesystem;

TEST(NewsServerStartTest, AnArchivesFolderOrACatalogueThatCannotBeServedIsRefusedAtStart) {
  const fs::path root = test::scratch_folder("qfu-start-");
  fs::create_directories(root / "archives");
  fs::create_directories(root / "locked");
  ::chmod((root / "locked").c_str(), 0);
  std::ofstream(root / "file") << "not a folder";
  std::ofstream(root / "broken.json") << "{\"news\": [";
  std::ofstream(root / "list.json") << "[]";
  std::ofstream(root / "good.json") << R"({"news": [], "firmwares": []})";
  const std::string r = root.string();
  struct Case {
    std::string archives, catalogue, error;
  };
  const Case cases[] = {
      {r + "/missing", r + "/good.json", "the archives folder " + r + "/missing does not exist"},
      {r + "/file", r + "/good.json", "the archives folder " + r + "/file is not a folder"},
      {r + "/locked", r + "/good.json", "cannot list the archives folder " + r + "/locked: Permission denied"},
      {r + "/archives", r + "/missing.json", "cannot read the catalogue " + r + "/missing.json: there is no such file"},
      {r + "/archives", r + "/archives", "cannot read the catalogue " + r + "/archives: it is a folder"},
      {r + "/archives", r + "/broken.json", "the catalogue " + r + "/broken.json is not JSON"},
      {r + "/archives", r + "/list.json",
       "the catalogue " + r + "/list.json is not an object with the lists \"news\" and \"firmwares\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    if (c.archives.ends_with("/locked") && ::geteuid() == 0) continue;  // root lists every folder
    // Under a time limit: a server that does not refuse would serve for ever.
    const test::ProgramRun run = test::run_program({"/usr/bin/timeout", "20", test::kNewsServerProgram, "--port", "0",
                                                    "--archives", c.archives, "--catalogue", c.catalogue});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "news-server: " + c.error + "\n");
    EXPECT_EQ(run.out, "") << "it never listened";
  }
  // The same folder and catalogue, as they should be, are served.
  test::ServerProcess server({"--port", "0", "--archives", r + "/archives", "--catalogue", r + "/good.json"});
  EXPECT_EQ(server.address().rfind("127.0.0.1:", 0), 0u) << server.error_text();
  ::chmod((root / "locked").c_str(), 0700);
  fs::remove_all(root);
}

TEST(NewsServerStartTest, TheLimitsOfFairSlotsAreCheckedAndTheHelpGivesTheirDefaults) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"--trusted-proxy", "proxy.example.com"},
       "--trusted-proxy takes an IP address such as 127.0.0.1 or ::1, not proxy.example.com"},
      {{"--max-connections-per-address", "0"}, "--max-connections-per-address must be at least 1"},
      {{"--max-waiting", "0"}, "--max-waiting must be at least 1"},
      {{"--max-sessions", "-1"}, "bad value for --max-sessions: -1"},
      {{"--max-downloads"}, "missing value for --max-downloads"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    std::vector<std::string> args{"/usr/bin/timeout", "20", test::kNewsServerProgram, "--port", "0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const test::ProgramRun run = test::run_program(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "news-server: " + c.error + "\n(news-server --help lists the options)\n");
  }
  const std::string help = test::run_program({test::kNewsServerProgram, "--help"}).out;
  for (const char* shown : {"--max-connections-per-address N", "(16)", "--max-waiting N", "(64)", "--max-sessions N",
                            "(400)", "--max-downloads N", "(96)", "--trusted-proxy ADDRESS"})
    EXPECT_NE(help.find(shown), std::string::npos) << shown;
}

}  // namespace
}  // namespace qfu
