#include "platform/windows_command_line.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "engine/avrdude_runner.h"
#include "platform/path_text.h"

namespace qfu {
namespace {

// The splitting that a Windows child's C runtime applies to its command line (CommandLineToArgvW):
// the program's name runs literally to the next quote (or blank); then blanks separate arguments
// outside quotes, and backslashes count only before a quote.
std::vector<std::string> parse_windows_command_line(const std::string& line) {
  std::vector<std::string> args;
  std::size_t i = 0;
  std::string arg;
  if (i < line.size() && line[i] == '"') {
    auto close = line.find('"', 1);
    arg = line.substr(1, close - 1);
    i = close == std::string::npos ? line.size() : close + 1;
  }
  while (i < line.size() && line[i] != ' ' && line[i] != '\t') arg += line[i++];
  args.push_back(arg);
  for (;;) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) return args;
    arg.clear();
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      std::size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') ++backslashes, ++i;
      if (i < line.size() && line[i] == '"') {
        arg.append(backslashes / 2, '\\');
        if (backslashes % 2) {
          arg += '"';
        } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg += '"';
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        arg.append(backslashes, '\\');
        if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) arg += line[i++];
      }
    }
    args.push_back(arg);
  }
}

TEST(WindowsCommandLine, PlainValuesGiveThePatternCharacterForCharacter) {
  EXPECT_EQ(avrdude_windows_command_line("C:\\Program Files\\QFU\\avrdude.exe", "COM3", "C:/fw/Model_G_V2.hex"),
            "\"C:\\Program Files\\QFU\\avrdude.exe\" -D -P COM3 -c wiring -p atmega2560 -U "
            "\"flash:w:C:/fw/Model_G_V2.hex:i\"");
  EXPECT_EQ(avrdude_windows_command_line("C:\\Program Files\\QFU\\avrdude.exe", "COM3", "C:/fw/Model_G_V2.hex",
                                         "C:\\Program Files\\QFU\\avrdude.conf"),
            "\"C:\\Program Files\\QFU\\avrdude.exe\" -C \"C:\\Program Files\\QFU\\avrdude.conf\" -D -P COM3 -c wiring "
            "-p atmega2560 -U \"flash:w:C:/fw/Model_G_V2.hex:i\"");
}

TEST(WindowsCommandLine, EveryPortAndPathParsesBackToItsOwnArgument) {
  const std::string avrdude = "C:\\Program Files\\QFU\\avrdude.exe";
  const std::vector<std::string> ports = {"COM3", "Empty", "COM 3", "", "-x", "\"COM3\"", "a\\\"b", "tab\there", "C:\\"};
  const std::vector<std::string> paths = {"C:\\fw\\Model_G_V2.hex",
                                          "C:\\my firmware\\Model_G V2.hex",
                                          "C:\\fw\\say \"hi\".hex",
                                          "C:\\fw\\",
                                          "C:\\fw\\\\\"x\\\\",
                                          "\" -U flash:r:C:\\steal.hex:i \"",
                                          ""};
  // The configuration lies in the program folder, whose name the user chose; it follows the
  // program's name.
  const std::vector<std::string> configs = {"", "C:\\Program Files\\QFU\\avrdude.conf",
                                            "C:\\fw tool Zo\u00eb \u4e2d\\avrdude.conf", "\\\\server\\share\\"};
  for (const auto& config : configs)
    for (const auto& com : ports)
      for (const auto& path : paths) {
        auto expected = avrdude_arguments(avrdude, com, path);
        if (!config.empty()) expected.insert(expected.begin() + 1, {"-C", config});
        auto line = avrdude_windows_command_line(avrdude, com, path, path_from_text(config));
        EXPECT_EQ(parse_windows_command_line(line), expected) << line;
        EXPECT_EQ(avrdude_arguments(avrdude, com, path, path_from_text(config)), expected);
      }
}

TEST(WindowsCommandLine, QuotingLeavesPlainArgumentsBare) {
  EXPECT_EQ(quote_windows_argument("COM3"), "COM3");
  EXPECT_EQ(quote_windows_argument("a\\b"), "a\\b");
  EXPECT_EQ(quote_windows_argument(""), "\"\"");
  EXPECT_EQ(quote_windows_argument("a b\\"), "\"a b\\\\\"");
}

}  // namespace
}  // namespace qfu
