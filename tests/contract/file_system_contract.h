// The file system's contract as one set of cases, run on every implementation: each test program
// instantiates FileSystemContract with the implementations it can reach (the in-memory fake and
// the POSIX file system natively, the Win32 file system under Windows or wine).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace contract {

// One implementation, set up in a fresh folder of its own. Names given to the helpers are
// relative to base(), with '\' between components; the helpers work beside the implementation,
// not through it.
class FileSystemTarget {
 public:
  virtual ~FileSystemTarget() = default;
  virtual platform::FileSystem& files() = 0;
  // The folder the cases work in, as a full name ending with '\'.
  virtual std::string base() = 0;
  virtual void make_folder(const std::string& name) = 0;
  virtual void make_file(const std::string& name, const std::string& content,
                         bool read_only = false) = 0;
  virtual bool exists(const std::string& name) = 0;
  virtual std::string contents(const std::string& name) = 0;
};

struct TargetMaker {
  const char* name;
  std::unique_ptr<FileSystemTarget> (*make)();
};

inline void PrintTo(const TargetMaker& maker, std::ostream* out) { *out << maker.name; }

class FileSystemContract : public ::testing::TestWithParam<TargetMaker> {
 protected:
  void SetUp() override;
  void TearDown() override;

  // open() with the name taken relative to base(); the handle is closed at the end of the test
  // unless closed before.
  std::uint32_t open(const std::string& name, unsigned access, unsigned share,
                     platform::Disposition disposition, platform::FileHandle* out);
  // The code of an open, its handle closed again at once.
  std::uint32_t try_open(const std::string& name, unsigned access,
                         platform::Disposition disposition);
  std::uint32_t close(platform::FileHandle handle);
  platform::FileIdentity identity_of(const std::string& name);
  // Replaces "@" in `name` by base().
  std::string at_base(const std::string& name);

  std::unique_ptr<FileSystemTarget> target;
  platform::FileSystem* files = nullptr;

 private:
  std::vector<platform::FileHandle> open_;
};

// The name of a test instance: the implementation's.
std::string target_name(const ::testing::TestParamInfo<TargetMaker>& info);

}  // namespace contract
