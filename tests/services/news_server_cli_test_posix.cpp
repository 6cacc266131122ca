// The news-server program: where it listens (or why it cannot), "push" on its standard input (with --stdin-commands) and
// SIGHUP, a background job of a terminal left running, --help, a catalogue too deep, accepting after the open-file limit
// was reached, and `publish` to a running server.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "catalogue_file.h"
#include "platform/sha256.h"
#include "services/archive_signature.h"
#include "services/firmware_download.h"
#include "services/news_client.h"
#include "services/tool_news_client.h"
#include "services/news_server_process.h"
#include "support/minisign_tool.h"
#include "support/test_helpers.h"

namespace qfu {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ToolClient;

class NewsServerProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() / ("qfu_news_program_" + std::to_string(::getpid()));
    fs::create_directories(folder / "archives");
  }
  void TearDown() override { fs::remove_all(folder); }
  void write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }
  std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  fs::path folder;
};

// Waits until the server has answered a request of the client: from then on a push reaches it
// (one made while the server is still taking the new connection in would not).
void served_once(ToolClient& tool) {
  tool.client->send("getNews");
  ASSERT_TRUE(test::eventually([&] { return !tool.client->get_news()["news"].is_null(); }));
}

TEST_F(NewsServerProgramTest, PrintsWhereItListensAndPushesOnRequest) {
  test::ServerProcess server({"--port", "0", "--stdin-commands", "--catalogue",
                              std::string(QFU_SOURCE_DIR) + "/tools/news-server/sample-catalogue.json"});
  const std::string address = server.address();
  ASSERT_EQ(address.rfind("127.0.0.1:", 0), 0u) << address;

  ToolClient tool(address);
  ASSERT_TRUE(test::eventually([&] { return tool.client->is_connected(); }));
  served_once(tool);
  server.write_line("push");
  EXPECT_EQ(server.read_line(), "pushed");
  ASSERT_TRUE(test::eventually([&] { return !tool.client->get_news()["firmwares"].is_null(); }));
  const Json lists = tool.client->get_news();
  EXPECT_EQ(lists["news"].size(), 2u);
  EXPECT_EQ(lists["firmwares"][0]["url"].get<std::string>().rfind("http://" + address + "/", 0), 0u);
  kill(server.pid(), SIGHUP);
  EXPECT_EQ(server.read_line(), "pushed");

  // A second server on the same port says which address it could not take.
  const std::string port = address.substr(address.find(':') + 1);
  const auto taken = test::run_program({test::kNewsServerProgram, "--port", port});
  EXPECT_EQ(taken.status, 1);
  EXPECT_NE(taken.err.find("cannot listen on 127.0.0.1 port " + port + ": "), std::string::npos) << taken.err;
}

// news-server as `news-server ... &` typed in an interactive shell starts it: a process group of
// its own in the terminal's session, not the terminal's foreground one, the terminal its standard
// input. Its standard output is a pipe here.
class BackgroundJob {
 public:
  explicit BackgroundJob(std::vector<std::string> args) {
    int master = -1, slave = -1, out[2], pid_pipe[2];
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0 || pipe(out) != 0 || pipe(pid_pipe) != 0)
      throw std::runtime_error("openpty or pipe");
    args.insert(args.begin(), test::kNewsServerProgram);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    shell_ = fork();
    if (shell_ == 0) {  // the shell: leads the session, and the terminal's foreground group is its own
      setsid();
      ioctl(slave, TIOCSCTTY, 0);
      const pid_t job = fork();
      if (job == 0) {
        setpgid(0, 0);  // the background job's own group
        dup2(slave, 0);
        dup2(out[1], 1);
        const int null = ::open("/dev/null", O_WRONLY);
        dup2(null, 2);
        for (int fd = 3; fd < 1024; ++fd) ::close(fd);
        execv(argv[0], argv.data());
        _exit(127);
      }
      [[maybe_unused]] auto n = ::write(pid_pipe[1], &job, sizeof job);
      waitpid(job, nullptr, 0);  // the session, and with it the terminal, lasts as long as the job
      _exit(0);
    }
    close(slave);
    close(out[1]);
    close(pid_pipe[1]);
    if (::read(pid_pipe[0], &job_, sizeof job_) != static_cast<ssize_t>(sizeof job_)) job_ = -1;
    close(pid_pipe[0]);
    master_ = master;
    out_ = out[0];
  }
  ~BackgroundJob() {
    if (job_ > 0) kill(job_, SIGKILL);  // stopped or not
    waitpid(shell_, nullptr, 0);
    close(out_);
    close(master_);
  }
  // The address of its "listening on HOST:PORT" line, or "" when none comes within 10 s.
  std::string address() {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    char c;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      if (::read(out_, &c, 1) != 1 || c == '\n') break;
      line += c;
    }
    const std::string prefix = "listening on ";
    return line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : std::string();
  }
  // Its state as /proc shows it: 'T' once a signal such as SIGTTIN has stopped it.
  char state() const {
    std::ifstream in("/proc/" + std::to_string(job_) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto end = stat.rfind(')');
    return end == std::string::npos || end + 2 >= stat.size() ? '?' : stat[end + 2];
  }

 private:
  pid_t shell_ = -1, job_ = -1;
  int master_ = -1, out_ = -1;
};

TEST_F(NewsServerProgramTest, AsABackgroundJobOfATerminalItServesAndOnlyReadsTheTerminalWhenAsked) {
  const std::string sample = std::string(QFU_SOURCE_DIR) + "/tools/news-server/sample-catalogue.json";
  {
    BackgroundJob server({"--port", "0", "--catalogue", sample});
    const std::string address = server.address();
    ASSERT_FALSE(address.empty());
    ToolClient tool(address);
    ASSERT_TRUE(test::eventually([&] { return tool.client->is_connected(); }));
    tool.client->send("getNews");
    EXPECT_TRUE(test::eventually([&] { return tool.client->get_news()["news"].size() == 2; }));
    EXPECT_NE(server.state(), 'T') << "stopped by its terminal";
  }
  // With --stdin-commands it reads the terminal, and the terminal stops it: what the option is for.
  BackgroundJob reader({"--port", "0", "--stdin-commands", "--catalogue", sample});
  ASSERT_FALSE(reader.address().empty());
  EXPECT_TRUE(test::eventually([&] { return reader.state() == 'T'; })) << reader.state();
}

TEST_F(NewsServerProgramTest, HelpListsEveryOptionAndAWrongOneIsRefused) {
  const auto help = test::run_program({test::kNewsServerProgram, "--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* option : {"--host", "--port", "--catalogue", "--archives", "--public-url", "--max-connections",
                             "--idle-timeout", "--max-message-bytes", "--max-queued-bytes", "--max-header-bytes",
                             "--max-body-bytes", "--request-timeout", "--send-timeout", "--stdin-commands", "publish"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  const auto publish_help = test::run_program({test::kNewsServerProgram, "publish", "--help"});
  EXPECT_EQ(publish_help.status, 0);
  for (const char* option : {"--catalogue", "--archives", "--name", "--tag", "--feature", "--bug", "--signature", "--public-key"})
    EXPECT_NE(publish_help.out.find(option), std::string::npos) << option;

  for (std::vector<std::string> wrong : {std::vector<std::string>{"--bogus"}, {"--port", "70000"},
                                         {"--idle-timeout", "soon"}, {"--public-url", "ftp://x"},
                                         {"--host", "localhost"}}) {
    wrong.insert(wrong.begin(), test::kNewsServerProgram);
    const auto run = test::run_program(wrong);
    EXPECT_EQ(run.status, 2) << wrong[1];
    EXPECT_NE(run.err.find("--help"), std::string::npos) << run.err;
  }
}

TEST_F(NewsServerProgramTest, ACatalogueTooDeepIsRefusedAtStartAndOnPush) {
  const fs::path deep = folder / "deep.json";
  write(deep, R"({"news": [], "firmwares": )" + std::string(100000, '[') + std::string(100000, ']') + "}");
  const auto refused = test::run_program({test::kNewsServerProgram, "--catalogue", deep.string()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("the catalogue " + deep.string() + " is nested deeper than 64 levels"), std::string::npos)
      << refused.err;

  const fs::path catalogue = folder / "catalogue.json";
  write(catalogue, R"({"news": [{"type": "info", "message": "kept"}], "firmwares": []})");
  test::ServerProcess server({"--port", "0", "--stdin-commands", "--catalogue", catalogue.string()});
  const std::string address = server.address();
  ASSERT_FALSE(address.empty());
  fs::copy_file(deep, catalogue, fs::copy_options::overwrite_existing);
  server.write_line("push");
  EXPECT_TRUE(test::eventually([&] {
    return server.error_text().find("catalogue.json is nested deeper than 64 levels; still serving") != std::string::npos;
  })) << server.error_text();
  ToolClient tool(address);
  ASSERT_TRUE(test::eventually([&] { return tool.client->is_connected(); }));
  tool.client->send("getNews");
  EXPECT_TRUE(test::eventually([&] { return tool.client->get_news()["news"].size() == 1; }));
}

TEST_F(NewsServerProgramTest, AcceptingGoesOnAfterTheOpenFileLimitWasReached) {
  test::ServerProcess server({"--port", "0", "--stdin-commands", "--max-connections", "1000"}, 20);
  const std::string address = server.address();
  ASSERT_FALSE(address.empty()) << server.error_text();

  boost::asio::io_context ioc;
  {
    std::vector<boost::asio::ip::tcp::socket> flood;
    for (int i = 0; i < 40; ++i) flood.push_back(test::connect_tcp(ioc, address));
    ASSERT_TRUE(test::eventually([&] { return server.error_text().find("cannot accept a connection") != std::string::npos; }))
        << server.error_text();
  }  // the flood ends: every descriptor comes back

  ToolClient tool(address);
  ASSERT_TRUE(test::eventually([&] { return tool.client->is_connected(); })) << server.error_text();
  EXPECT_NE(server.error_text().find("accepting connections again"), std::string::npos) << server.error_text();
  served_once(tool);
  server.write_line("push");
  EXPECT_EQ(server.read_line(), "pushed");
  EXPECT_TRUE(test::eventually([&] { return !tool.client->get_news()["firmwares"].is_null(); }));
}

// The status line of the answer to a GET of `target`, or "" when none comes.
std::string status_line(boost::asio::io_context& ioc, const std::string& address, const std::string& target) {
  auto socket = test::connect_tcp(ioc, address);
  boost::asio::write(socket, boost::asio::buffer("GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::string answer;
  char chunk[4096];
  boost::system::error_code ec;
  while (answer.find("\r\n") == std::string::npos && !ec) answer.append(chunk, socket.read_some(boost::asio::buffer(chunk), ec));
  return answer.substr(0, answer.find("\r\n"));
}

std::size_t open_files_of(pid_t pid) {
  const auto fds = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd");
  return static_cast<std::size_t>(std::distance(fds, fs::directory_iterator()));
}

TEST_F(NewsServerProgramTest, AnArchiveAskedForWithoutADescriptorToReadItIsAnsweredBusyNotMissing) {
  constexpr int kOpenFiles = 16;
  write(folder / "archives" / "a.zip", "PK archive");
  test::ServerProcess server({"--port", "0", "--archives", (folder / "archives").string()}, kOpenFiles);
  const std::string address = server.address();
  ASSERT_FALSE(address.empty()) << server.error_text();

  // Idle connections take every descriptor but one: the request's own connection takes that.
  boost::asio::io_context ioc;
  std::vector<boost::asio::ip::tcp::socket> held;
  while (open_files_of(server.pid()) < kOpenFiles - 1) {
    const std::size_t before = open_files_of(server.pid());
    held.push_back(test::connect_tcp(ioc, address));
    ASSERT_TRUE(test::eventually([&] { return open_files_of(server.pid()) > before; })) << server.error_text();
  }
  EXPECT_EQ(status_line(ioc, address, "/a.zip"), "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(status_line(ioc, address, "/missing.zip"), "HTTP/1.1 404 Not Found");

  held.clear();
  EXPECT_TRUE(test::eventually([&] { return open_files_of(server.pid()) < kOpenFiles - 2; }));
  EXPECT_EQ(status_line(ioc, address, "/a.zip"), "HTTP/1.1 200 OK");
}

TEST_F(NewsServerProgramTest, PublishAddsAnEntryThatTheRunningServerPushesAndServes) {
  const fs::path catalogue = folder / "catalogue.json";
  write(catalogue, R"({"news": [], "firmwares": [{"name": "old", "tag": [], "url": "{base}/old.zip", "details": []}]})");
  test::ServerProcess server({"--port", "0", "--catalogue", catalogue.string(), "--archives", (folder / "archives").string()});
  const std::string address = server.address();
  ASSERT_FALSE(address.empty()) << server.error_text();
  ToolClient tool(address);
  ASSERT_TRUE(test::eventually([&] { return tool.client->is_connected(); }));

  std::string archive_bytes;
  for (int i = 0; i < 70000; ++i) archive_bytes += static_cast<char>(i * 7 % 251);
  write(folder / "Model_S_V3.zip", archive_bytes);
  const auto published = test::run_program({test::kNewsServerProgram, "publish", "--catalogue", catalogue.string(),
                                            "--archives", (folder / "archives").string(), (folder / "Model_S_V3.zip").string(),
                                            "--name", "Model_S_V3", "--tag", "stable", "--feature", "Faster.", "--bug", "Fixed."});
  ASSERT_EQ(published.status, 0) << published.err;

  Sha256 sum;
  sum.update(archive_bytes);
  const std::string sha256 = sum.hex_digest();
  const Json entry = load_catalogue(catalogue)["firmwares"][0];
  Json expected = Json::parse(R"({"name": "Model_S_V3", "tag": ["stable"], "url": "{base}/Model_S_V3.zip",
      "details": [{"type": "feature", "description": ["Faster."]}, {"type": "bug", "description": ["Fixed."]}]})");
  expected["size"] = archive_bytes.size();
  expected["sha256"] = sha256;
  EXPECT_EQ(entry, expected);
  EXPECT_EQ(load_catalogue(catalogue)["firmwares"][1]["name"], "old");
  for (const auto& dir : {folder, folder / "archives"})  // no part of a copy or a catalogue is left
    for (const auto& file : fs::directory_iterator(dir)) EXPECT_NE(file.path().filename().string().front(), '.') << file.path();

  // The running server noticed the new catalogue and pushed it unasked.
  ASSERT_TRUE(test::eventually([&] { return tool.client->get_news()["firmwares"].size() == 2; }, 10s));
  const Json pushed = tool.client->get_news()["firmwares"][0];
  EXPECT_EQ(pushed["url"], "http://" + address + "/Model_S_V3.zip");
  EXPECT_EQ(pushed["sha256"], sha256);
  EXPECT_EQ(pushed["size"], archive_bytes.size());
  // The tool's own download checks the pushed size and sha256 and keeps exactly the archive.
  const fs::path downloaded = folder / "firmware.zip";
  EXPECT_EQ(download_archive(archive_source(pushed), downloaded), 200);
  EXPECT_EQ(read(downloaded), archive_bytes);

  // The same name again is refused and changes nothing.
  const std::string before = read(catalogue);
  const auto again = test::run_program({test::kNewsServerProgram, "publish", "--catalogue", catalogue.string(), "--archives",
                                        (folder / "archives").string(), (folder / "Model_S_V3.zip").string(), "--name", "Model_S_V3"});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("offers Model_S_V3 already"), std::string::npos) << again.err;
  EXPECT_EQ(read(catalogue), before);

  // So is a text that is not UTF-8, before the archive is copied in.
  write(folder / "Model_S_V4.zip", archive_bytes);
  const auto latin1 = test::run_program({test::kNewsServerProgram, "publish", "--catalogue", catalogue.string(), "--archives",
                                         (folder / "archives").string(), (folder / "Model_S_V4.zip").string(), "--name",
                                         "Model_S_V4", "--feature", "Caf\xe9."});
  EXPECT_EQ(latin1.status, 1);
  EXPECT_NE(latin1.err.find("must be UTF-8"), std::string::npos) << latin1.err;
  EXPECT_EQ(read(catalogue), before);
  EXPECT_FALSE(fs::exists(folder / "archives" / "Model_S_V4.zip"));
}

// A signature goes into the entry only when it verifies over the archive with the maker's key and
// names the version; every other publish is refused with its reason and changes nothing.
TEST_F(NewsServerProgramTest, PublishPutsInOnlyASignatureThatVerifiesForTheVersion) {
  const fs::path catalogue = folder / "catalogue.json";
  write(catalogue, R"({"news": [], "firmwares": []})");
  const fs::path archive = folder / "Model_M_V2.1.zip";
  write(archive, "PK the maker's archive");
  const std::string signature = test::minisign_sign(archive, "maker", "name:Model_M_V2.1");
  const std::string pub = (test::kSignatureMaterial / "maker.pub").string();
  const std::string stranger = (test::kSignatureMaterial / "stranger.pub").string();
  write(folder / "flipped.minisig", [&] {
    std::string text = signature;
    const std::size_t at = text.find('\n') + 50;  // a digit of the signature's bytes
    text[at] = text[at] == 'A' ? 'B' : 'A';
    return text;
  }());
  test::minisign_sign(archive, "maker", "name:Model_M_V2.0", false, folder / "other-version.minisig");
  auto publish = [&](std::vector<std::string> more) {
    std::vector<std::string> args{test::kNewsServerProgram, "publish", "--catalogue", catalogue.string(), "--archives",
                                  (folder / "archives").string(), archive.string(), "--name", "Model_M_V2.1"};
    args.insert(args.end(), more.begin(), more.end());
    return test::run_program(args);
  };
  const std::string sig = archive.string() + ".minisig";
  const std::string before = read(catalogue);
  struct Case {
    std::vector<std::string> options;
    int status;
    std::string said;
  } refusals[] = {
      {{"--signature", sig}, 2, "--signature needs --public-key FILE, the maker's public key to check it with"},
      {{"--public-key", pub}, 2, "--public-key checks the archive's --signature FILE: give both"},
      {{"--signature", (folder / "flipped.minisig").string(), "--public-key", pub}, 1,
       "the signature " + (folder / "flipped.minisig").string() +
           " is refused: the archive's signature does not match it (checked with the key of --public-key)"},
      {{"--signature", sig, "--public-key", stranger}, 1,
       "the signature " + sig + " is refused: the archive's signature is not by a trusted key"},
      {{"--signature", (folder / "other-version.minisig").string(), "--public-key", pub}, 1,
       "is for \"name:Model_M_V2.0\", not for Model_M_V2.1: sign with minisign -S -t \"name:Model_M_V2.1\""},
      {{"--signature", sig, "--public-key", catalogue.string()}, 1, catalogue.string() + " is not a minisign public key"},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.said);
    const auto run = publish(c.options);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    EXPECT_EQ(read(catalogue), before);
    EXPECT_TRUE(fs::is_empty(folder / "archives"));
  }

  // Either of two keys may be the one that signed it.
  const auto published = publish({"--signature", sig, "--public-key", stranger, "--public-key", pub});
  ASSERT_EQ(published.status, 0) << published.err;
  const Json entry = load_catalogue(catalogue)["firmwares"][0];
  EXPECT_EQ(entry["signature"], signature);
  EXPECT_EQ(archive_signature(archive_source(entry)), signature);
  EXPECT_EQ(read(folder / "archives" / "Model_M_V2.1.zip"), read(archive));
}

}  // namespace
}  // namespace qfu
