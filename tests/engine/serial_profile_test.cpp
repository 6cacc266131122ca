#include "engine/serial_profile.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/failure.h"

namespace qfu {
namespace {

struct ProfileCase {
  const char* name;
  std::string text;
  std::optional<SerialProfile> expected;  // nothing: "broken profile"
};

void PrintTo(const ProfileCase& c, std::ostream* os) { *os << c.name; }

const SerialProfile typical{"115200", "N", "8", "1"};

class ProfileText : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(ProfileText, ParsesOrIsBroken) {
  const auto& c = GetParam();
  if (c.expected) {
    EXPECT_EQ(parse_serial_profile(c.text), *c.expected);
  } else {
    try {
      parse_serial_profile(c.text);
      FAIL() << "no failure";
    } catch (const Failure& f) {
      EXPECT_STREQ(f.what(), "broken profile");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ProfileText, ::testing::Values(
    ProfileCase{"lf", "baudrate:115200\nparity:N\ndatabit:8\nstopbit:1\n", typical},
    ProfileCase{"crlf", "baudrate:115200\r\nparity:N\r\ndatabit:8\r\nstopbit:1\r\n", typical},
    ProfileCase{"byte_order_mark", "\xEF\xBB\xBF" "baudrate:115200\r\nparity:N\r\ndatabit:8\r\nstopbit:1\r\n", typical},
    ProfileCase{"byte_order_mark_not_first", "\n\xEF\xBB\xBF" "baudrate:115200\nparity:N\ndatabit:8\nstopbit:1\n",
                std::nullopt},
    ProfileCase{"cr", "baudrate:115200\rparity:N\rdatabit:8\rstopbit:1", typical},
    ProfileCase{"mixed_ends_and_blank_lines", "\n  \t\r\nbaudrate:115200\r\rparity:N\n\ndatabit:8\r\nstopbit:1", typical},
    ProfileCase{"outer_space_trimmed", "  baudrate:115200 \t\nparity:N\ndatabit:8\nstopbit:1\n", typical},
    ProfileCase{"space_beside_colon_kept", "baudrate : 9600\nbaudrate:115200\nparity: N\ndatabit:8\nstopbit:1\n",
                SerialProfile{"115200", " N", "8", "1"}},
    ProfileCase{"blank_around_colon_breaks_key", "baudrate : 115200\nparity:N\ndatabit:8\nstopbit:1\n", std::nullopt},
    ProfileCase{"comment_like_line", "# serial settings\nbaudrate:115200\nparity:N\ndatabit:8\nstopbit:1\n", std::nullopt},
    ProfileCase{"two_colons", "baudrate:115200\nparity:N:E\ndatabit:8\nstopbit:1\n", std::nullopt},
    ProfileCase{"duplicate_key_last_wins", "baudrate:9600\nparity:N\ndatabit:8\nstopbit:1\nbaudrate:57600\n",
                SerialProfile{"57600", "N", "8", "1"}},
    ProfileCase{"extra_key_ignored", "baudrate:115200\nflowcontrol:none\nparity:N\ndatabit:8\nstopbit:1\n", typical},
    ProfileCase{"keys_case_sensitive", "Baudrate:115200\nparity:N\ndatabit:8\nstopbit:1\n", std::nullopt},
    ProfileCase{"empty_value", "baudrate:\nparity:N\ndatabit:8\nstopbit:1.5\n", SerialProfile{"", "N", "8", "1.5"}},
    ProfileCase{"missing_key", "baudrate:115200\nparity:N\ndatabit:8\n", std::nullopt},
    ProfileCase{"empty_text", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

class ProfileFile : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("qfu_profile_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::filesystem::path folder_;
};

TEST_F(ProfileFile, ReadsTheFileAsItIs) {
  auto path = folder_ / "default.conf";
  std::ofstream(path, std::ios::binary) << "baudrate:115200\r\nparity:E\r\ndatabit:7\r\nstopbit:2\r\n";
  EXPECT_EQ(read_serial_profile(path), (SerialProfile{"115200", "E", "7", "2"}));
}

TEST_F(ProfileFile, TheLineIsConvertedOnceAndABadValueFailsOnlyWhereItIsUsed) {
  auto path = folder_ / "default.conf";
  std::ofstream(path, std::ios::binary) << "baudrate:9600\nparity:E\ndatabit:7\nstopbit:1.5\n";
  SerialLine line;
  ASSERT_NO_THROW(line = read_serial_line(path));
  EXPECT_EQ(line.baudrate.value(), 9600);
  EXPECT_EQ(line.parity.value(), Parity::even);
  EXPECT_EQ(line.bytesize.value(), 7);
  try {
    line.stopbits.value();
    ADD_FAILURE() << "no failure";
  } catch (const Failure& f) {
    EXPECT_STREQ(f.what(), "invalid literal for integer conversion: '1.5'");
  }
  EXPECT_EQ(line, serial_line_from_text("9600", "E", "7", "1.5"));
  EXPECT_NE(line, serial_line_from_text("9600", "E", "7", "2"));
}

TEST_F(ProfileFile, MissingOrUnreadableFileIsBroken) {
  std::vector<std::filesystem::path> paths{folder_ / "absent.conf", folder_};
#ifndef _WIN32
  // A FIFO in its place is refused without waiting for a writer.
  ASSERT_EQ(::mkfifo((folder_ / "fifo.conf").c_str(), 0600), 0);
  paths.push_back(folder_ / "fifo.conf");
#endif
  for (const auto& path : paths) {
    try {
      read_serial_profile(path);
      ADD_FAILURE() << path << ": no failure";
    } catch (const Failure& f) {
      EXPECT_STREQ(f.what(), "broken profile") << path;
    }
  }
}

}  // namespace
}  // namespace qfu
