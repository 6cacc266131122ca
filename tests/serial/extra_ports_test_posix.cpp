// Extra ports: the system's list followed by the named ports whose devices exist, in the order
// named, none offered twice; pseudo-terminals stand in for the devices.

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "serial/extra_ports.h"
#include "support/pty_pair.h"
#include "support/test_helpers.h"

namespace qfu {
namespace {

namespace fs = std::filesystem;

class ExtraPorts : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = test::scratch_folder("qfu-extra-");
    fs::create_symlink(bridge.path(), folder / "ttyBridge");
    fs::create_symlink(system_port.path(), folder / "ttyByName");
    fs::create_symlink(folder / "gone", folder / "ttyDangling");
  }
  void TearDown() override { fs::remove_all(folder); }
  std::string at(const char* name) const { return (folder / name).string(); }

  test::PtyPair system_port, machine, bridge;
  fs::path folder;
};

class ListerOf final : public PortLister {
 public:
  explicit ListerOf(std::vector<std::string> ports) : ports_(std::move(ports)) {}
  std::vector<std::string> list_ports() override { return ports_; }

 private:
  std::vector<std::string> ports_;
};

TEST_F(ExtraPorts, FollowTheSystemsListInTheOrderNamedWhileTheirDevicesExist) {
  const std::string sys = system_port.path();
  struct Case {
    const char* what;
    std::vector<std::string> named, expected;
  };
  const Case cases[] = {
      {"nothing named", {}, {sys}},
      {"named and present, in the order named", {bridge.path(), machine.path()}, {sys, bridge.path(), machine.path()}},
      {"named and missing", {at("ttyNone"), machine.path(), at("ttyDangling")}, {sys, machine.path()}},
      {"a link is offered by the name given", {at("ttyBridge")}, {sys, at("ttyBridge")}},
      {"a system port named again", {sys, machine.path()}, {sys, machine.path()}},
      {"a link to a system port", {at("ttyByName")}, {sys}},
      {"the same device twice, by link and by name", {at("ttyBridge"), bridge.path(), at("ttyBridge")},
       {sys, at("ttyBridge")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(with_extra_ports({sys}, c.named), c.expected);
  }
  EXPECT_EQ(with_extra_ports({}, {machine.path()}), std::vector<std::string>{machine.path()});
}

TEST_F(ExtraPorts, AreNamedByTheVariableThenBySideFileLines) {
  std::ofstream(folder / extra_ports_file) << "# bridges\n\n  " << at("ttyBridge") << "  \n" << machine.path() << "\r\n";
  const std::string variable = machine.path() + ":" + at("ttyNone") + "::";
  EXPECT_EQ(named_extra_ports(variable, folder / extra_ports_file),
            (std::vector<std::string>{machine.path(), at("ttyNone"), at("ttyBridge"), machine.path()}));
  EXPECT_TRUE(named_extra_ports("", folder / "no such file").empty());

  // The program's lister reads both anew at each listing.
  auto lister = make_lister_with_extra_ports(std::make_unique<ListerOf>(std::vector<std::string>{system_port.path()}),
                                             folder / extra_ports_file);
  ::setenv(extra_ports_variable, variable.c_str(), 1);
  EXPECT_EQ(lister->list_ports(), (std::vector<std::string>{system_port.path(), machine.path(), at("ttyBridge")}));
  ::unsetenv(extra_ports_variable);
  fs::remove(folder / extra_ports_file);
  EXPECT_EQ(lister->list_ports(), std::vector<std::string>{system_port.path()});
}

}  // namespace
}  // namespace qfu
