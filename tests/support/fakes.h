// Test doubles of the platform: an in-memory file system with Windows semantics and a console
// host that records what it is given.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/console_host.h"
#include "platform/double_byte.h"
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
  void error_box(const char* caption, const char* text) override {
    boxes.emplace_back(caption, text);
  }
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

// Files kept in memory, named like "d:\data\map\x.ari", held to the file system's contract as
// the real implementations hold it: names are taken apart as GetFullPathNameA does ('\' and '/'
// separate, "." and ".." fold, trailing dots and blanks of a component drop, code page 932
// double-byte characters stay whole) and compared without regard to ASCII case. Folders are
// entries of their own; drive D exists from the start, and put() makes the folders a file needs.
// A name without a drive is taken below the current folder, "d:\".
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

  MemFileSystem() { put_folder("d:"); }

  // Makes or replaces a file, and the folders it lies in.
  void put(const std::string& name, const std::string& data, bool read_only = false) {
    Name parsed = parse(name.c_str());
    make_folders(parsed, parsed.parts.size() - 1);
    auto& file = files_[parsed.key];
    if (!file) file = std::make_shared<File>();
    file->data = data;
    file->read_only = read_only;
    file->folder = false;
    file->index = ++next_index_;
  }
  // Makes a folder and the folders it lies in ("d:" is the drive's root).
  void put_folder(const std::string& name) {
    Name parsed = parse(name.c_str());
    make_folders(parsed, parsed.parts.size());
  }
  bool exists(const std::string& name) const { return files_.count(parse(name.c_str()).key) != 0; }
  std::string contents(const std::string& name) const {
    return files_.at(parse(name.c_str()).key)->data;
  }
  int open_handles() const { return static_cast<int>(handles_.size()); }

  std::uint32_t open(const char* name, unsigned access, unsigned share,
                     platform::Disposition disposition, platform::FileHandle* out) override {
    *out = platform::FileHandle{};
    const Name parsed = parse(name);
    if (parsed.parts.empty()) return platform::error::kPathNotFound;  // an empty name
    for (std::size_t i = 1; i < parsed.parts.size(); ++i) {
      if (const std::uint32_t code = check_component(parsed.parts[i])) return code;
    }
    // Every folder on the way must be there, and be a folder.
    std::string key = lower(parsed.parts[0]);
    for (std::size_t i = 1; i < parsed.parts.size(); ++i) {
      auto folder = files_.find(key);
      if (folder == files_.end() || !folder->second->folder) return platform::error::kPathNotFound;
      key += '\\' + lower(parsed.parts[i]);
    }
    auto it = files_.find(parsed.key);
    // A drive's root, or a name ending with a separator, can only name a folder.
    const bool exists_as_folder = it != files_.end() && it->second->folder;
    if (parsed.parts.size() == 1) {
      return exists_as_folder ? platform::error::kAccessDenied : platform::error::kPathNotFound;
    }
    if (parsed.ends_with_separator) {
      return exists_as_folder ? platform::error::kAccessDenied : platform::error::kInvalidName;
    }
    if (it == files_.end()) {
      if (disposition == platform::Disposition::kOpenExisting)
        return platform::error::kFileNotFound;
      auto made = std::make_shared<File>();
      made->index = ++next_index_;
      it = files_.emplace(parsed.key, made).first;
    }
    File& file = *it->second;
    if (file.folder) return platform::error::kAccessDenied;
    if ((access & platform::kAccessWrite) && file.read_only) return platform::error::kAccessDenied;
    if (access != platform::kAccessNone) {
      for (const auto& [id, other] : handles_) {
        if (other.file != it->second || other.access == platform::kAccessNone) continue;
        if ((access & ~other.share) != 0 || (other.access & ~share) != 0) {
          return platform::error::kSharingViolation;
        }
      }
    }
    std::intptr_t id = ++next_handle_;
    handles_[id] = Handle{it->second, 0, access, share};
    out->value = id;
    out->type = platform::FileType::kDisk;
    return 0;
  }
  std::size_t full_path(const char* name, char* out, std::size_t capacity) override {
    if (out != nullptr && capacity > 0) out[0] = '\0';
    const Name parsed = parse(name);
    if (parsed.parts.empty()) return 0;
    if (out != nullptr && parsed.full.size() < capacity) {
      std::memcpy(out, parsed.full.c_str(), parsed.full.size() + 1);
    }
    return parsed.full.size();
  }
  std::uint32_t identity(platform::FileHandle file, platform::FileIdentity* out) override {
    out->volume = 7;
    out->index = handles_.at(file.value).file->index;
    return 0;
  }
  platform::FileType file_type(platform::FileHandle) override { return platform::FileType::kDisk; }
  std::uint32_t read(platform::FileHandle file, char* data, std::size_t size,
                     std::size_t* got) override {
    *got = 0;
    if (fail_read != 0) return fail_read;
    Handle& h = handles_.at(file.value);
    if (!(h.access & platform::kAccessRead)) return platform::error::kAccessDenied;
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
    if (!(h.access & platform::kAccessWrite)) return platform::error::kAccessDenied;
    h.file->data.resize(h.position);
    return 0;
  }
  std::uint32_t close(platform::FileHandle file) override {
    handles_.erase(file.value);
    return fail_close;
  }
  std::size_t error_text(std::uint32_t code, char* out, std::size_t capacity) override {
    if (out != nullptr && capacity > 0) out[0] = '\0';
    const char* text = nullptr;
    if (code == platform::error::kFileNotFound)
      text = "The system cannot find the file specified.\r\n";
    if (code == platform::error::kDiskFull) text = "There is not enough space on the disk.\r\n";
    if (code == platform::error::kSharingViolation) {
      text = "The process cannot access the file because it is being used by another process.\r\n";
    }
    if (text == nullptr) return 0;
    const std::size_t length = std::strlen(text);
    if (out == nullptr || length >= capacity) return 0;  // does not fit: no text
    std::memcpy(out, text, length + 1);
    return length;
  }

 private:
  struct Handle {
    std::shared_ptr<File> file;
    std::size_t position;
    unsigned access;
    unsigned share;
  };
  // A name taken apart: parts[0] is the drive ("d:"), the rest the components below its root.
  struct Name {
    std::vector<std::string> parts;  // as spelt
    std::string full;                // the full path, as full_path() gives it
    std::string key;                 // the full path without a trailing separator, ASCII lower case
    bool ends_with_separator = false;
  };
  static constexpr std::size_t kMaxComponent = 255;

  static std::string lower(const std::string& part) {
    std::string folded;
    for (std::size_t i = 0; i < part.size(); ++i) {
      if (i + 1 < part.size() && platform::starts_double_byte(part.c_str() + i)) {
        folded.append(part, i, 2);
        ++i;
        continue;
      }
      const char c = part[i];
      folded.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return folded;
  }
  // Adds one component, its trailing dots and blanks dropped; "..", "." and a component of dots
  // and blanks only are folded away.
  static void add_component(std::string segment, std::vector<std::string>* parts) {
    if (segment == "..") {
      if (parts->size() > 1) parts->pop_back();  // never above the drive's root
      return;
    }
    while (!segment.empty() && (segment.back() == '.' || segment.back() == ' ')) segment.pop_back();
    if (!segment.empty()) parts->push_back(segment);
  }
  static Name parse(const char* name) {
    Name parsed;
    if (name == nullptr || *name == '\0') return parsed;
    const char* p = name;
    const bool has_drive = ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z')) &&
                           p[1] == ':';
    parsed.parts.push_back(has_drive ? std::string(p, 2) : std::string("d:"));
    if (has_drive) p += 2;
    std::string segment;
    bool separator_seen = false;
    for (;; ++p) {
      const char c = *p;
      if (c == '\0' || c == '\\' || c == '/') {
        add_component(segment, &parsed.parts);
        parsed.ends_with_separator = c == '\0' && separator_seen && segment.empty();
        segment.clear();
        if (c == '\0') break;
        separator_seen = true;
        continue;
      }
      if (platform::starts_double_byte(p)) {
        segment.append(p, 2);
        ++p;
        continue;
      }
      segment.push_back(c);
    }
    parsed.full = parsed.parts[0] + '\\';
    parsed.key = lower(parsed.parts[0]);
    for (std::size_t i = 1; i < parsed.parts.size(); ++i) {
      if (i > 1) parsed.full += '\\';
      parsed.full += parsed.parts[i];
      parsed.key += '\\' + lower(parsed.parts[i]);
    }
    if (parsed.ends_with_separator && parsed.parts.size() > 1) parsed.full += '\\';
    return parsed;
  }
  // Refused characters, and the length limit, of one component.
  static std::uint32_t check_component(const std::string& part) {
    for (std::size_t i = 0; i < part.size(); ++i) {
      if (i + 1 < part.size() && platform::starts_double_byte(part.c_str() + i)) {
        ++i;
        continue;
      }
      const auto c = static_cast<unsigned char>(part[i]);
      if (c < 32 || std::strchr("<>:\"|?*", c) != nullptr) return platform::error::kInvalidName;
    }
    if (part.size() > kMaxComponent) return platform::error::kFilenameExcedRange;
    return 0;
  }
  // Makes parts[0] (the drive) to parts[count - 1] of `parsed` folders.
  void make_folders(const Name& parsed, std::size_t count) {
    std::string key = lower(parsed.parts[0]);
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) key += '\\' + lower(parsed.parts[i]);
      auto& folder = files_[key];
      if (!folder) {
        folder = std::make_shared<File>();
        folder->index = ++next_index_;
      }
      folder->folder = true;
    }
  }

  std::map<std::string, std::shared_ptr<File>> files_;
  std::map<std::intptr_t, Handle> handles_;
  std::intptr_t next_handle_ = 100;
  std::uint64_t next_index_ = 0;
};

}  // namespace testing_support
