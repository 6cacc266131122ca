// Extra ports: the system's list followed by the named ports whose devices exist, in the order
// named, none offered twice; pseudo-terminals stand in for the devices.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "serial/extra_ports.h"
#include "support/pty_pair.h"
#include "support/side_file_cases.h"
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
    // Two names of one length for two devices.
    fs::create_symlink(machine.path(), folder / "ttyOne");
    fs::create_symlink(bridge.path(), folder / "ttyTwo");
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

// A system lister that tells what it knows of its ports.
class DescribingLister final : public PortLister {
 public:
  explicit DescribingLister(std::vector<PortInfo> ports) : ports_(std::move(ports)) {}
  std::vector<std::string> list_ports() override {
    std::vector<std::string> devices;
    for (const auto& port : ports_) devices.push_back(port.device);
    return devices;
  }
  std::vector<PortInfo> list_port_infos() override { return ports_; }

 private:
  std::vector<PortInfo> ports_;
};

TEST_F(ExtraPorts, KeepWhatTheSystemTellsOfItsPortsAndCarryTheirDeviceOnly) {
  const PortInfo usb{.device = system_port.path(),
                     .description = "USB-Serial CH340",
                     .usb_id = UsbId{0x1a86, 0x7523},
                     .usb_serial = "5A7B",
                     .kind = PortKind::usb};
  const PortInfo native{.device = machine.path(), .kind = PortKind::native};
  std::ofstream(folder / extra_ports_file) << at("ttyBridge") << "\n" << at("ttyByName") << "\n";
  auto lister = make_lister_with_extra_ports(std::make_unique<DescribingLister>(std::vector<PortInfo>{usb, native}),
                                             folder / extra_ports_file);
  const std::vector<PortInfo> expected = {usb, native, PortInfo{.device = at("ttyBridge")}};
  EXPECT_EQ(lister->list_port_infos(), expected);
  EXPECT_EQ(lister->list_ports(), (std::vector<std::string>{usb.device, native.device, at("ttyBridge")}));
}

TEST_F(ExtraPorts, ASideFileThatIsNoSmallRegularFileNamesNothing) {
  const std::string sys = system_port.path();
  for (const auto& c : test::side_file_cases(at("ttyOne") + "\n")) {
    SCOPED_TRACE(c.name);
    const fs::path file = folder / extra_ports_file;
    fs::remove_all(file);
    c.make(file);
    const std::vector<std::string> expected = c.good ? std::vector<std::string>{sys, at("ttyOne")} : std::vector<std::string>{sys};
    auto lister = make_lister_with_extra_ports(std::make_unique<ListerOf>(std::vector<std::string>{sys}), file);
    // Twice: the first reads the file, the second looks at it again.
    for (int listing = 0; listing < 2; ++listing) {
      std::vector<std::string> listed;
      test::bounded_call([&] { listed = lister->list_ports(); });
      EXPECT_EQ(listed, expected);
    }
    std::vector<std::string> named;
    test::bounded_call([&] { named = named_extra_ports("", file); });
    EXPECT_EQ(named, c.good ? std::vector<std::string>{at("ttyOne")} : std::vector<std::string>{});
  }
}

// The file's last write set to `when`, to the nanosecond.
void set_written(const fs::path& file, std::chrono::system_clock::time_point when) {
  const auto since = when.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  const timespec times[2] = {{0, UTIME_OMIT},
                             {static_cast<time_t>(seconds.count()),
                              static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count())}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

TEST_F(ExtraPorts, TheListerReadsTheSideFileAgainOnlyWhenItMayHaveChanged) {
  const std::string sys = system_port.path();
  const fs::path file = folder / extra_ports_file;
  auto write = [&](const char* name) { std::ofstream(file, std::ios::trunc) << at(name) << "\n"; };
  auto lister = make_lister_with_extra_ports(std::make_unique<ListerOf>(std::vector<std::string>{sys}), file);
  auto offers = [&](const char* name) { return lister->list_ports() == std::vector<std::string>{sys, at(name)}; };
  // Written an hour ago: a change since would have given it another time.
  const auto hour_ago = std::chrono::system_clock::now() - std::chrono::hours(1);
  write("ttyOne");
  set_written(file, hour_ago);
  EXPECT_TRUE(offers("ttyOne"));

  // The same size and the same last write: not read again.
  write("ttyTwo");
  set_written(file, hour_ago);
  EXPECT_TRUE(offers("ttyOne"));
  // Another last write.
  set_written(file, hour_ago + std::chrono::seconds(1));
  EXPECT_TRUE(offers("ttyTwo"));
  // Another last write within the same second.
  write("ttyOne");
  set_written(file, hour_ago + std::chrono::seconds(1) + std::chrono::milliseconds(1));
  EXPECT_TRUE(offers("ttyOne"));
  // Another size.
  std::ofstream(file, std::ios::trunc) << at("ttyTwo") << "\n\n";
  set_written(file, hour_ago + std::chrono::seconds(1) + std::chrono::milliseconds(1));
  EXPECT_TRUE(offers("ttyTwo"));
  // Another file put in its place, with the size and the last write of the one before.
  {
    std::ofstream(folder / "new.conf") << at("ttyOne") << "\n\n";
  }
  set_written(folder / "new.conf", hour_ago + std::chrono::seconds(1) + std::chrono::milliseconds(1));
  fs::rename(folder / "new.conf", file);
  EXPECT_TRUE(offers("ttyOne"));

  // A last write too recent (here: ahead of the clock) to tell a change within the file
  // system's time granularity: read at every listing, whatever the stamp.
  const auto ahead = std::chrono::system_clock::now() + std::chrono::hours(1);
  write("ttyTwo");
  set_written(file, ahead);
  EXPECT_TRUE(offers("ttyTwo"));
  write("ttyOne");
  set_written(file, ahead);
  EXPECT_TRUE(offers("ttyOne"));
  // Three seconds before the read, past any granularity: not read again.
  const auto moments_ago = std::chrono::system_clock::now() - std::chrono::seconds(3);
  write("ttyTwo");
  set_written(file, moments_ago);
  EXPECT_TRUE(offers("ttyTwo"));
  write("ttyOne");
  set_written(file, moments_ago);
  EXPECT_TRUE(offers("ttyTwo"));

  // Gone, and back with the stamp it had.
  fs::remove(file);
  EXPECT_EQ(lister->list_ports(), std::vector<std::string>{sys});
  write("ttyOne");
  set_written(file, hour_ago);
  EXPECT_TRUE(offers("ttyOne"));
}

}  // namespace
}  // namespace qfu
