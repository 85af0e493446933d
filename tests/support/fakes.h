// Test doubles of the platform: an in-memory file system with Windows semantics and a console
// host that records what it is given.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/console_host.h"
#include "platform/file_system.h"

namespace testing_support {

// Thrown by FakeConsoleHost::exit_question, which must not return: lets a test observe the end
// of a run.
struct RunEnded {
  int exit_code;
};

class FakeConsoleHost : public platform::ConsoleHost {
 public:
  std::vector<std::string> records;  // every write_record call
  std::string transcript;            // records and line ends, in order
  std::deque<std::string> typed;     // lines still to deliver
  std::vector<std::pair<std::string, std::string>> boxes;
  std::string exit_caption, exit_text;
  std::size_t take_limit = static_cast<std::size_t>(-1);  // bytes write_record accepts

  std::size_t write_record(const char* bytes, std::size_t size) override {
    records.emplace_back(bytes, size);
    std::size_t taken = size < take_limit ? size : take_limit;
    transcript.append(bytes, taken);
    return taken;
  }
  std::uint32_t read_line(std::string& line) override {
    if (typed.empty()) return platform::error::kHandleEof;
    line = typed.front();
    typed.pop_front();
    transcript += line;
    return 0;
  }
  std::size_t write_line_end(const char* bytes, std::size_t size) override {
    transcript.append(bytes, size);
    return size;
  }
  void show_status(platform::HostText) override {}
  const char* text(platform::HostText which) override {
    switch (which) {
      case platform::HostText::kExitQuestionBefore:
        return "Program Terminated with exit code ";
      case platform::HostText::kExitQuestionAfter:
        return "Exit Window?";
      default:
        return "";
    }
  }
  void error_box(const char* caption, const char* text) override { boxes.emplace_back(caption, text); }
  [[noreturn]] void exit_question(const char* caption, const char* text, int code) override {
    exit_caption = caption;
    exit_text = text;
    throw RunEnded{code};
  }
  const char* program_name() override { return "ari"; }
  int traceback(platform::Frame* frames, int capacity) override {
    if (capacity < 1) return 0;
    frames[0] = platform::Frame{};
    std::snprintf(frames[0].image, sizeof frames[0].image, "ari");
    frames[0].pc = 0x1234;
    std::snprintf(frames[0].routine, sizeof frames[0].routine, "load_experiment");
    return 1;
  }
};

// Files kept in memory, named like "d:\data\map\x.ari", compared without regard to ASCII case.
class MemFileSystem : public platform::FileSystem {
 public:
  struct File {
    std::string data;
    bool read_only = false;
    bool folder = false;
    std::uint64_t index = 0;
  };

  // Failures to inject: the code returned by the next calls of that kind (0: none).
  std::uint32_t fail_write = 0;
  std::uint32_t fail_set_end = 0;
  std::uint32_t fail_close = 0;
  std::uint32_t fail_read = 0;
  std::size_t read_chunk = static_cast<std::size_t>(-1);  // at most this many bytes a read
  int write_calls = 0;

  void put(const std::string& name, const std::string& data, bool read_only = false) {
    auto& file = files_[key(name)];
    if (!file) file = std::make_shared<File>();
    file->data = data;
    file->read_only = read_only;
    file->index = ++next_index_;
  }
  void put_folder(const std::string& name) {
    put(name, "");
    files_[key(name)]->folder = true;
  }
  bool exists(const std::string& name) const { return files_.count(key(name)) != 0; }
  std::string contents(const std::string& name) const { return files_.at(key(name))->data; }
  int open_handles() const { return static_cast<int>(handles_.size()); }

  std::uint32_t open(const char* name, unsigned access, unsigned share,
                     platform::Disposition disposition, platform::FileHandle* out) override {
    std::string n = name;
    for (char c : n.substr(2)) {
      if (c == '*' || c == '?' || c == '<' || c == '>' || c == '|' || c == '"' || c == ':') {
        return platform::error::kInvalidName;
      }
    }
    auto it = files_.find(key(n));
    if (it == files_.end()) {
      if (disposition == platform::Disposition::kOpenExisting) return platform::error::kFileNotFound;
      put(n, "");
      it = files_.find(key(n));
    }
    File& file = *it->second;
    if (file.folder && access != platform::kAccessNone) return platform::error::kAccessDenied;
    if ((access & platform::kAccessWrite) && file.read_only) return platform::error::kAccessDenied;
    if (access != platform::kAccessNone) {
      for (const auto& [id, other] : handles_) {
        if (other.file != it->second || other.access == platform::kAccessNone) continue;
        bool conflict = ((access & platform::kAccessWrite) && !(other.share & platform::kShareWrite)) ||
                        ((other.access & platform::kAccessWrite) && !(share & platform::kShareWrite));
        if (conflict) return platform::error::kSharingViolation;
      }
    }
    std::intptr_t id = ++next_handle_;
    handles_[id] = Handle{it->second, 0, access, share};
    out->value = id;
    return 0;
  }
  std::size_t full_path(const char* name, char* out, std::size_t capacity) override {
    std::string n = name;
    for (char& c : n) {
      if (c == '/') c = '\\';
    }
    if (n.size() + 1 > capacity) return n.size() + 1;
    std::snprintf(out, capacity, "%s", n.c_str());
    return n.size();
  }
  std::uint32_t identity(platform::FileHandle file, platform::FileIdentity* out) override {
    out->volume = 7;
    out->index = handles_.at(file.value).file->index;
    return 0;
  }
  platform::FileType file_type(platform::FileHandle) override { return platform::FileType::kDisk; }
  std::uint32_t read(platform::FileHandle file, char* data, std::size_t size,
                     std::size_t* got) override {
    if (fail_read != 0) return fail_read;
    Handle& h = handles_.at(file.value);
    std::size_t left = h.file->data.size() - std::min(h.position, h.file->data.size());
    std::size_t n = std::min({size, left, read_chunk});
    h.file->data.copy(data, n, h.position);
    h.position += n;
    *got = n;
    return 0;
  }
  std::uint32_t write(platform::FileHandle file, const char* data, std::size_t size,
                      std::size_t* put) override {
    ++write_calls;
    *put = 0;
    if (fail_write != 0) return fail_write;
    Handle& h = handles_.at(file.value);
    if (!(h.access & platform::kAccessWrite)) return platform::error::kAccessDenied;
    std::string& d = h.file->data;
    if (d.size() < h.position + size) d.resize(h.position + size);
    d.replace(h.position, size, data, size);
    h.position += size;
    *put = size;
    return 0;
  }
  std::uint32_t set_end_of_file(platform::FileHandle file) override {
    if (fail_set_end != 0) return fail_set_end;
    Handle& h = handles_.at(file.value);
    h.file->data.resize(h.position);
    return 0;
  }
  std::uint32_t close(platform::FileHandle file) override {
    handles_.erase(file.value);
    return fail_close;
  }
  std::size_t error_text(std::uint32_t code, char* out, std::size_t capacity) override {
    const char* text = nullptr;
    if (code == platform::error::kDiskFull) text = "There is not enough space on the disk.\r\n";
    if (code == platform::error::kSharingViolation) {
      text = "The process cannot access the file because it is being used by another process.\r\n";
    }
    if (text == nullptr) return 0;
    return static_cast<std::size_t>(std::snprintf(out, capacity, "%s", text));
  }

 private:
  struct Handle {
    std::shared_ptr<File> file;
    std::size_t position;
    unsigned access;
    unsigned share;
  };
  static std::string key(std::string name) {
    for (char& c : name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c == '/') c = '\\';
    }
    return name;
  }
  std::map<std::string, std::shared_ptr<File>> files_;
  std::map<std::intptr_t, Handle> handles_;
  std::intptr_t next_handle_ = 100;
  std::uint64_t next_index_ = 0;
};

}  // namespace testing_support
