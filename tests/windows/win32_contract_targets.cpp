// The file system's contract on the Win32 file system, in a fresh folder below the current one.
// Run it as a user without administrator rights: an administrator under wine (root) may write
// read-only files.
#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/win32/win32_file_system.h"
#include "tests/contract/file_system_contract.h"
#include "tests/windows/file_content.h"
#include "tests/windows/work_folder.h"

namespace contract {
namespace {

using win32_tests::remove_tree;

// Gives the shared file system contract a Win32FileSystem to work on, inside a folder made for
// this one target. The constructor makes the folder, the tests then prepare and inspect files by
// names relative to base_, and the destructor removes the whole tree. Preparing and inspecting go
// through direct Win32 calls rather than files_, so an error in the tested implementation cannot
// hide itself.
class Win32Target : public FileSystemTarget {
 public:
  Win32Target() {
    char here[MAX_PATH];
    const DWORD length = GetCurrentDirectoryA(sizeof here, here);
    std::string folder(here, length);
    // Names are appended straight to the folder, so it must end in a backslash: "C:\work" gains
    // one, while a drive root such as "C:\" already has it.
    if (!folder.empty() && folder.back() != '\\') folder.push_back('\\');
    // CreateDirectoryA fails on a name already taken, so process 1234 tries contract_1234_0, then
    // contract_1234_1, until one is new.
    for (unsigned attempt = 0; attempt < 1000 && base_.empty(); ++attempt) {
      char name[64];
      std::snprintf(name, sizeof name, "contract_%lu_%u", GetCurrentProcessId(), attempt);
      if (CreateDirectoryA((folder + name).c_str(), nullptr)) base_ = folder + name + "\\";
    }
    if (base_.empty()) ADD_FAILURE() << "cannot make a work folder in " << folder;
  }
  ~Win32Target() override {
    // The trailing backslash is cut off for remove_tree; the check for empty keeps size() - 1 from
    // wrapping around.
    if (!base_.empty()) remove_tree(base_.substr(0, base_.size() - 1));
  }
  platform::FileSystem& files() override { return files_; }
  std::string base() override { return base_; }
  void make_folder(const std::string& name) override {
    EXPECT_NE(CreateDirectoryA((base_ + name).c_str(), nullptr), 0) << name;
  }
  void make_file(const std::string& name, const std::string& content, bool read_only) override {
    const std::string path = base_ + name;
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    // ASSERT_NE returns from this method at once, so nothing is written to or closed on an invalid
    // handle.
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << name;
    DWORD put = 0;
    if (!content.empty()) {
      WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &put, nullptr);
    }
    CloseHandle(h);
    if (read_only) {
      EXPECT_NE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY), 0);
    }
  }
  bool exists(const std::string& name) override {
    // True for a folder as well as a file.
    return GetFileAttributesA((base_ + name).c_str()) != INVALID_FILE_ATTRIBUTES;
  }
  std::string contents(const std::string& name) override {
    return win32_tests::file_content((base_ + name).c_str());
  }

 private:
  platform::Win32FileSystem files_;
  std::string base_;
};

std::unique_ptr<FileSystemTarget> make_win32() { return std::make_unique<Win32Target>(); }

}  // namespace

INSTANTIATE_TEST_SUITE_P(Implementations, FileSystemContract,
                         ::testing::Values(TargetMaker{"Win32", make_win32}), target_name);

}  // namespace contract
