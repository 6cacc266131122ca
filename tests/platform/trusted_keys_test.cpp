// The trusted keys' folder: every good "*.pub" in it, in name order; whatever else is there is
// skipped, the broken ones with a warning that names them. Several folders: the keys of all, each
// once, and a word in the log, once, when there is none.
#include "platform/trusted_keys.h"

#include "platform/path_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>

namespace qfu {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;

const fs::path kMaterial = QFU_TEST_SIGNATURES;

std::string text_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(TrustedKeys, EveryGoodPublicKeyFileOfTheFolderInNameOrder) {
  const fs::path folder = fs::temp_directory_path() / ("qfu-trusted-keys-" + std::to_string(std::random_device{}()));
  fs::create_directories(folder / "folder.pub");
  fs::copy_file(kMaterial / "second.pub", folder / "a-second.pub");
  fs::copy_file(kMaterial / "maker.pub", folder / "b-maker.pub");
  fs::copy_file(kMaterial / "stranger.pub", folder / "stranger.pub.old");  // not named *.pub
  fs::copy_file(kMaterial / "stranger.pub", folder / "stranger.txt");
  std::ofstream(folder / "broken.pub") << "untrusted comment: minisign public key 0\nnot base64\n";
  std::ofstream(folder / "empty.pub");
  std::ofstream(folder / "large.pub") << text_of(kMaterial / "stranger.pub") << std::string(kMaxPublicKeyFileBytes, '\n');
#ifndef _WIN32
  ASSERT_EQ(::mkfifo((folder / "fifo.pub").c_str(), 0600), 0);  // read, it would wait for a writer
#endif

  std::ostringstream log;
  auto previous = spdlog::default_logger();
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("test", std::make_shared<spdlog::sinks::ostream_sink_mt>(log)));
  const TrustedKeys keys = load_trusted_keys(folder);
  spdlog::set_default_logger(previous);

  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].id, parse_minisign_key(text_of(kMaterial / "second.pub")).id);
  EXPECT_EQ(keys[1].id, parse_minisign_key(text_of(kMaterial / "maker.pub")).id);
  EXPECT_EQ(keys[1].public_key, parse_minisign_key(text_of(kMaterial / "maker.pub")).public_key);
  const std::string said = log.str();
  EXPECT_THAT(said, HasSubstr("broken.pub is skipped: not a minisign public key: its second line is not the base64 of 42 bytes"));
  EXPECT_THAT(said, HasSubstr("empty.pub is skipped: not a minisign public key: it is not two lines"));
  EXPECT_THAT(said, HasSubstr("large.pub is skipped: it is larger than 64 KiB"));
  EXPECT_THAT(said, HasSubstr("folder.pub is skipped: it is a folder"));
#ifndef _WIN32
  EXPECT_THAT(said, HasSubstr("fifo.pub is skipped: it is not a regular file"));
#endif
  EXPECT_THAT(said, Not(HasSubstr("stranger")));
  EXPECT_THAT(said, Not(HasSubstr("maker")));

  fs::remove_all(folder);
  EXPECT_TRUE(load_trusted_keys(folder).empty());  // no folder, no key
}

TEST(TrustedKeys, TheKeysOfEveryFolderEachOnceAndWithNoneTheLogSaysSoOnce) {
  const fs::path root = fs::temp_directory_path() / ("qfu-trusted-folders-" + std::to_string(std::random_device{}()));
  const fs::path user = root / "user", program = root / "program", missing = root / "missing";
  fs::create_directories(user);
  fs::create_directories(program);
  fs::copy_file(kMaterial / "maker.pub", user / "maker.pub");
  fs::copy_file(kMaterial / "maker.pub", program / "the-makers-key.pub");  // the same key again
  fs::copy_file(kMaterial / "second.pub", program / "second.pub");

  std::ostringstream log;
  auto previous = spdlog::default_logger();
  auto logger = std::make_shared<spdlog::logger>("test", std::make_shared<spdlog::sinks::ostream_sink_mt>(log));
  logger->set_level(spdlog::level::info);
  logger->set_pattern("%l %v");
  spdlog::set_default_logger(logger);
  const TrustedKeys keys = load_trusted_keys(std::vector<fs::path>{user, missing, program});
  const std::string with_keys = log.str();
  const TrustedKeys none = load_trusted_keys(std::vector<fs::path>{missing, root / "empty"});
  const TrustedKeys none_again = load_trusted_keys(std::vector<fs::path>{missing});
  spdlog::set_default_logger(previous);

  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].id, parse_minisign_key(text_of(kMaterial / "maker.pub")).id);
  EXPECT_EQ(keys[1].id, parse_minisign_key(text_of(kMaterial / "second.pub")).id);
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(none_again.empty());
  EXPECT_EQ(with_keys, "");
  std::string said = log.str();  // one line, whatever the platform's line end
  while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
  EXPECT_EQ(said, "info no trusted key in " + path_text(missing) + " or " + path_text(root / "empty") +
                      ": archives are not checked for a signature");
  fs::remove_all(root);
}

}  // namespace
}  // namespace qfu
