// The command line's words and its other commands: usage errors, --help and --version, `ports`,
// `catalogue` against the news server, and no display needed.
#include <fstream>

#include <gtest/gtest.h>

#include "cli/cli_program.h"
#include "frontend/version.h"
#include "news_server.h"
#include "serial/extra_ports.h"
#include "serial/port_info.h"
#include "serial/port_lister.h"
#include "support/pty_pair.h"

namespace qfu::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(CliCommands, AUsageErrorExitsWith2AndAOneLineHint) {
  struct Case {
    std::vector<std::string> args;
    std::string hint;
  } cases[] = {
      {{"flash", "/no/such/Model_M_V2.bin"}, "no such file: /no/such/Model_M_V2.bin"},
      {{"flash", "--frob", "Model_M_V2.bin"}, "unknown option '--frob' for flash"},
      {{"flash", "Model_M_V2.bin", "--port"}, "option --port needs a value"},
      {{"flash"}, "flash needs the firmware file to flash"},
      {{"flash", "--settings", "/no/such.conf", "/dev/null"}, "no such file: /no/such.conf"},
      {{"catalogue", "extra"}, "catalogue takes no argument 'extra'"},
      {{"remote"}, "remote needs the version to flash, by its index or its name"},
      {{"remote", "0", "1"}, "remote takes one version, not '1' too"},
      {{"remote", "--settings", "default.conf", "0"}, "unknown option '--settings' for remote"},
      {{"flash", "--require-signature=yes", "Model_M_V2.bin"}, "option --require-signature takes no value"},
      {{"remote", "--require-signature", "0"}, "unknown option '--require-signature' for remote"},
      {{"upgrade"}, "unknown command 'upgrade'"},
      {{"--plain"}, "no command given"},
      {{"flash", "--all-ports", "--port", "/dev/null", "Model_M_V2.bin"}, "--all-ports takes no --port"},
      {{"remote", "--skip-port", "/dev/null", "0"}, "--skip-port goes with --all-ports"},
      {{"ports", "--all-ports"}, "unknown option '--all-ports' for ports"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front() + " ... " + c.hint);
    CliProgram run(c.args);
    ASSERT_EQ(run.wait_for(20s), 2) << run.out() << run.err();
    EXPECT_EQ(run.out(), "");
    EXPECT_EQ(run.err(), "quorlen-upgrador: " + c.hint + " (see 'quorlen-upgrador --help')\n");
  }
}

TEST(CliCommands, HelpAndVersion) {
  CliProgram help({"flash", "--help"});
  ASSERT_EQ(help.wait_for(20s), 0);
  for (const char* command : {"ports", "flash [--port PORT] [--settings FILE] [--require-signature] FIRMWARE",
                              "catalogue [--server ADDRESS]", "remote [--port PORT] [--server ADDRESS] VERSION",
                              "--plain", "--verbose", "130", "143"})
    EXPECT_NE(help.out().find(command), std::string::npos) << command;

  CliProgram version({"--version"});
  ASSERT_EQ(version.wait_for(20s), 0);
  EXPECT_EQ(version.out(), std::string("quorlen-upgrador ") + kProgramVersion + "\n");
}

TEST(CliCommands, PortsListsTheSystemsPortsThenTheExtraPortsOneALine) {
  std::string expected;
  for (const auto& name : make_system_port_lister()->list_ports()) expected += name + "\n";
  {
    CliProgram run({"ports"});
    ASSERT_EQ(run.wait_for(20s), 0) << run.err();
    EXPECT_EQ(run.out(), expected);
  }
  // An extra port, as the window's port watcher offers it: after the system's, while it exists.
  PtyPair line;
  const std::string missing = "/dev/qfu-no-such-port";
  ::setenv(extra_ports_variable, (line.path() + ":" + missing).c_str(), 1);
  CliProgram run({"ports"});
  ::unsetenv(extra_ports_variable);
  ASSERT_EQ(run.wait_for(20s), 0) << run.err();
  EXPECT_EQ(run.out(), expected + line.path() + "\n");
}

TEST(CliCommands, PortsLongGivesEachPortsIdentityALine) {
  PtyPair line;
  std::string expected;
  for (const auto& port : make_system_port_lister()->list_port_infos()) expected += port_info_line(port) + "\n";
  ::setenv(extra_ports_variable, line.path().c_str(), 1);
  CliProgram run({"ports", "--long"});
  ::unsetenv(extra_ports_variable);
  ASSERT_EQ(run.wait_for(20s), 0) << run.err();
  // An extra port carries its device only.
  EXPECT_EQ(run.out(), expected + line.path() + "\tunknown\t-\t-\t-\t-\n");
}

// A selector that names no port is refused before anything else, with status 3; a malformed one
// is a wrong command line.
TEST(CliCommands, APortSelectorThatNamesNoPortOrIsMalformedIsRefused) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } cases[] = {
      {{"flash", "--port", "usb-serial:QFU-NO-SUCH-SERIAL", "/dev/null"}, 3,
       "\u2718 no port matches usb-serial:QFU-NO-SUCH-SERIAL\n", ""},
      {{"remote", "--port", "usb:fffe:fffd", "--server", "127.0.0.1:1", "0"}, 3, "\u2718 no port matches usb:fffe:fffd\n",
       ""},
      {{"flash", "--port", "usb:zz", "/dev/null"}, 2, "", "quorlen-upgrador: "},
      {{"flash", "--all-ports", "--skip-port", "usb-serial:QFU-NO-SUCH-SERIAL", "/dev/null"}, 3,
       "\u2718 no port matches usb-serial:QFU-NO-SUCH-SERIAL\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[2]);
    CliProgram run(c.args);
    ASSERT_EQ(run.wait_for(20s), c.status) << run.out() << run.err();
    EXPECT_EQ(run.out(), c.out);
    EXPECT_EQ(run.err().substr(0, c.err.size()), c.err) << run.err();
    if (c.err.empty()) {
      EXPECT_EQ(run.err(), "");
    }
  }
}

TEST(CliCommands, TheCommandLineNeedsNoDisplayWhileTheWindowDoes) {
  // CliProgram offers no display: a command runs, the window (no arguments) cannot open.
  CliProgram command({"--verbose", "ports"});
  ASSERT_EQ(command.wait_for(20s), 0) << command.err();
  EXPECT_NE(command.err().find(" debug program folder "), std::string::npos) << command.err();  // --verbose
  CliProgram window({});
  ASSERT_EQ(window.wait_for(20s), 1) << window.out() << window.err();
  EXPECT_NE(window.err().find("DISPLAY"), std::string::npos) << window.err();
}

class CliCatalogue : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() /
             ("qfu-cli-catalogue-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    fs::create_directories(folder);
    NewsServerOptions options;
    options.catalogue = Json::parse(R"({
      "news": [{"type": "info", "message": "hello"}],
      "firmwares": [
        {"name": "Model_M_V2.1", "tag": ["stable", "mainboard"], "url": "{base}/m21.zip",
         "details": [{"type": "feature", "description": ["Faster homing.", "Resume."]},
                     {"type": "bug", "description": ["No lost layer."]}]},
        {"name": "Model_S_V1", "tag": [], "details": []}
      ]})");
    server = std::make_unique<NewsServer>(options);
    server->start();
  }
  void TearDown() override { fs::remove_all(folder); }

  std::string expected_listing() const {
    return "0 [stable][mainboard] Model_M_V2.1\n"
           "  url: " + server->base_url() + "/m21.zip\n"
           "  Firmware:\n"
           "  Model_M_V2.1\n"
           "\n"
           "  Features:\n"
           "  Faster homing.\n"
           "\n"
           "  Resume.\n"
           "\n"
           "  Bugs:\n"
           "  No lost layer.\n"
           "\n"
           "1 Model_S_V1\n"
           "  url: (none)\n"
           "  Firmware:\n"
           "  Model_S_V1\n"
           "\n";
  }

  fs::path folder;
  std::unique_ptr<NewsServer> server;
};

TEST_F(CliCatalogue, PrintsEachVersionWithItsDetailsAfterAskingOnce) {
  CliProgram run({"catalogue", "--server", server->ws_server()});
  ASSERT_EQ(run.wait_for(30s), 0) << run.out() << run.err();
  EXPECT_EQ(run.out(), expected_listing());
  EXPECT_EQ(server->requests(), (std::vector<std::string>{"getNews", "getFirmwares"}));
}

TEST_F(CliCatalogue, TheServerComesFromNetConfInTheProgramFolder) {
  // A program folder of its own, so that its net.conf can name this test's server.
  fs::create_directories(folder / "program");
  fs::copy_file(kProgram, folder / "program" / "quorlen-upgrador");
  struct Case {
    std::string net_conf;
    int status;
    std::string output;
  } cases[] = {
      {R"({"news": {"server": ")" + server->ws_server() + R"("}})", 0, expected_listing()},
      {"not json", 1, "\u2718 Network manager setup failed! Details: broken network profile\n"},
      // Nested deeper than the limit, however sound the rest: refused before anything walks it.
      {R"({"news": {"server": ")" + server->ws_server() + R"("}, "x": )" + std::string(65, '[') + std::string(65, ']') + "}",
       1, "\u2718 Network manager setup failed! Details: broken network profile\n"},
      {R"({"news": null})", 1, "\u2718 Subthread error! Details: no configuration file\n"},
      {R"({"news": {"server": "127.0.0.1:1"}})", 1, "\u2718 Subthread error! Details: cannot connect remote server\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.net_conf);
    std::ofstream(folder / "program" / "net.conf") << c.net_conf;
    CliProgram run({"catalogue"}, Stdout::pipe, folder / "program" / "quorlen-upgrador");
    ASSERT_EQ(run.wait_for(30s), c.status) << run.out() << run.err();
    EXPECT_EQ(run.out(), c.output);
  }
  // No net.conf at all: where to write it, with the status of a broken one.
  fs::remove(folder / "program" / "net.conf");
  CliProgram run({"catalogue"}, Stdout::pipe, folder / "program" / "quorlen-upgrador");
  ASSERT_EQ(run.wait_for(30s), 1) << run.out() << run.err();
  EXPECT_EQ(run.out(), "\u2718 No news server is configured: write its address into " +
                           (folder / "program" / "net.conf").string() + "\n");
}

}  // namespace
}  // namespace qfu::test
