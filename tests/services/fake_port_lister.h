#pragma once
// A port lister whose ports the test sets; can be told to fail.

#include <mutex>
#include <string>
#include <vector>

#include "platform/failure.h"
#include "serial/port_lister.h"

namespace qfu::test {

class FakePortLister : public PortLister {
 public:
  explicit FakePortLister(std::vector<std::string> ports = {}) : ports_(std::move(ports)) {}
  void set_ports(std::vector<std::string> ports) {
    std::lock_guard lock(mutex_);
    ports_ = std::move(ports);
  }
  void fail_with(std::string text) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(text);
  }
  std::vector<std::string> list_ports() override {
    std::lock_guard lock(mutex_);
    ++listings_;
    if (!failure_.empty()) throw Failure(failure_);
    return ports_;
  }
  int listings() const {
    std::lock_guard lock(mutex_);
    return listings_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> ports_;
  std::string failure_;
  int listings_ = 0;
};

}  // namespace qfu::test
