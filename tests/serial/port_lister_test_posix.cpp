// The system's port listing: whatever this machine has, the names are devices that exist, each
// listed once, and listing twice in a row gives the same list in the same order.

#include <sys/stat.h>

#include <set>

#include <gtest/gtest.h>

#include "serial/port_lister.h"

namespace qfu {
namespace {

TEST(SystemPortLister, ListsExistingDevicesOnceEachInAStableOrder) {
  auto lister = make_system_port_lister();
  std::vector<std::string> first = lister->list_ports();
  std::set<std::string> unique(first.begin(), first.end());
  EXPECT_EQ(unique.size(), first.size());
  for (const auto& name : first) {
    struct stat info {};
    EXPECT_EQ(::stat(name.c_str(), &info), 0) << name;
    EXPECT_TRUE(S_ISCHR(info.st_mode)) << name;
  }
  EXPECT_EQ(lister->list_ports(), first);
}

}  // namespace
}  // namespace qfu
