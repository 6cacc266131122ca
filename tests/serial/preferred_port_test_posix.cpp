// The preferred port (QFU_PORT) among the offered ones, and a port offered by a link's name that
// opens the pseudo-terminal it leads to; pseudo-terminals stand in for the devices.

#include <stdlib.h>

#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "platform/failure.h"
#include "serial/preferred_port.h"
#include "serial/pty_port.h"
#include "support/pty_pair.h"
#include "support/test_helpers.h"

namespace qfu {
namespace {

namespace fs = std::filesystem;

class PreferredPort : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = test::scratch_folder("qfu-preferred-");
    fs::create_symlink(machine.path(), folder / "machine-sim");
    fs::create_symlink(system_port.path(), folder / "by-id");
    fs::create_symlink(folder / "gone", folder / "dangling");
  }
  void TearDown() override { fs::remove_all(folder); }
  std::string at(const char* name) const { return (folder / name).string(); }

  test::PtyPair system_port, machine, other;
  fs::path folder;
};

TEST_F(PreferredPort, IsTheOfferedPortOfThatNameOrOfTheSameDevice) {
  const std::vector<std::string> offered{system_port.path(), at("machine-sim"), other.path()};
  struct Case {
    const char* what;
    std::string preferred;
    std::optional<std::size_t> index;
  };
  const Case cases[] = {
      {"the link by its name", at("machine-sim"), 1},
      {"blanks around it", "  " + at("machine-sim") + "\n", 1},
      {"a system port", system_port.path(), 0},
      {"the device that an offered link leads to", machine.path(), 1},
      {"a link to an offered device", at("by-id"), 0},
      {"empty", "", std::nullopt},
      {"blanks", " \t", std::nullopt},
      {"not offered, present", test::PtyPair().path(), std::nullopt},
      {"not there", at("ttyNone"), std::nullopt},
      {"a link that leads nowhere", at("dangling"), std::nullopt},
      {"the selector's sentinel", "Empty", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(preferred_port_index(offered, c.preferred), c.index);
  }
  // The same device offered twice: the name itself wins over the first by device.
  EXPECT_EQ(preferred_port_index({at("by-id"), system_port.path()}, system_port.path()), 1u);
  EXPECT_EQ(preferred_port_index({"Empty"}, machine.path()), std::nullopt);

  // The variable: its port when offered, else the first.
  ::setenv(preferred_port_variable, at("machine-sim").c_str(), 1);
  EXPECT_EQ(port_to_choose(offered), 1u);
  EXPECT_EQ(port_to_choose({system_port.path(), other.path()}), 0u);
  ::unsetenv(preferred_port_variable);
  EXPECT_EQ(port_to_choose(offered), 0u);
}

// What is offered and opened is the link's own name; the termios port opens the device it leads
// to, takes it as its own, and moves bytes both ways.
TEST_F(PreferredPort, ALinkToAPseudoTerminalOpensItsDevice) {
  auto port = make_serial_port();
  port->set_port(at("machine-sim"));
  port->set_line(serial_line_from_text("115200", "N", "8", "1"));
  port->set_timeout(2);
  ASSERT_NO_THROW(port->open());
  port->write(Bytes{'c', '1'});
  EXPECT_EQ(machine.read(2), (std::vector<std::uint8_t>{'c', '1'}));
  machine.write("C");
  EXPECT_EQ(port->read(1), Bytes{'C'});
  // The device is held: opening it by its own name fails as a port in use.
  try {
    test::open_pty_port(machine, 1);
    ADD_FAILURE() << "the device was opened a second time";
  } catch (const Failure& e) {
    EXPECT_EQ(std::string(e.what()), "cannot open " + machine.path() + ": it is in use by another program");
  }
  port->close();
  EXPECT_NO_THROW(test::open_pty_port(machine, 1)->close());
}

}  // namespace
}  // namespace qfu
