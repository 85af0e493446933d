// The console host's contract as one set of cases, run on every implementation that can be driven
// without a person at the keyboard: the recording fake, and the real hosts over files standing in
// for the typed input and the window.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/console_host.h"
#include "platform/file_system.h"

namespace contract {

// One host whose user types `typed` (each line ended as the system ends typed lines), started as
// a program named "ari" in some folder.
class ConsoleHostTarget {
 public:
  virtual ~ConsoleHostTarget() = default;
  virtual platform::ConsoleHost& host() = 0;
};

struct ConsoleHostMaker {
  const char* name;
  std::unique_ptr<ConsoleHostTarget> (*make)(const std::vector<std::string>& typed);
};

inline void PrintTo(const ConsoleHostMaker& maker, std::ostream* out) { *out << maker.name; }

class ConsoleHostContract : public ::testing::TestWithParam<ConsoleHostMaker> {
 protected:
  platform::ConsoleHost& host_typing(const std::vector<std::string>& typed) {
    target_ = GetParam().make(typed);
    return target_->host();
  }

 private:
  std::unique_ptr<ConsoleHostTarget> target_;
};

std::string host_target_name(const ::testing::TestParamInfo<ConsoleHostMaker>& info);

}  // namespace contract
