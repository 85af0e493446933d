// platform::OutputFiles (platform/output_files.h) in a folder of the target's own, against a model
// of what the folder holds.
//
// Input: operations one after another, each an operation byte and what it needs: put a file of
// the folder (a name, a text, its permissions), make a folder, make a symbolic link to another name
// of the folder, remove a name (each as another process would, at any time), add an output (a
// name, a text), commit, or end the OutputFiles object (discarding what it has not committed).
// Names are 1 to 3 bytes of the input (250 to 256 bytes for a long one), never with '/' or a zero
// byte and never starting with '.'.
//
// Checks after every operation: the folder holds exactly the model's files, folders and links and,
// for each output added and not yet committed or discarded, one new file ".NAME.XXXXXXXX.part"
// beside the file it is to replace, holding its text. add() fails exactly where the model says
// (more than kMaxOutputs outputs, a loop of links, a name that reaches a folder, a name longer than
// a step of a path may be), with a reason. commit() first looks for two outputs that take one name
// (the same name, links followed when added, or names that reach one existing file or folder now):
// the first output that takes the name of an earlier one fails with the reason "it is the file of
// an earlier output", and nothing is renamed. Otherwise it renames in the order added, and fails exactly at the first
// output that finds a folder in its place, the ones before it in place and the rest left as they
// were. A replaced file keeps its permissions, a new one has those of the umask, and a link stays
// a link, its file replaced. Nothing is ever left beside the outputs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/private_folder.h"
#include "platform/output_files.h"

namespace {

constexpr char kFuzzTarget[] = "output files fuzzer";

namespace fs = std::filesystem;

constexpr std::size_t kLongestName = 255;  // NAME_MAX
constexpr int kMostLinksFollowed = 40;
// The new file's name: "." NAME "." and 8 characters of 0-9 and a-z ".part"; NAME cut to fit.
constexpr std::size_t kRandomPart = 8;
constexpr char kPartSuffix[] = ".part";
constexpr std::size_t kNameRoom = kLongestName - 2 - kRandomPart - (sizeof kPartSuffix - 1);
// The reason of an output that takes the name of an earlier one.
constexpr char kEarlierOutput[] = "it is the file of an earlier output";
constexpr mode_t kModes[] = {0600, 0640, 0644, 0660, 0666, 0700, 0755, 0604};

fuzz_support::PrivateFolder& folder() {
  return fuzz_support::PrivateFolder::of_process("output-files");
}

mode_t process_umask() {
  static const mode_t mask = [] {
    const mode_t old = ::umask(022);
    ::umask(old);
    return old;
  }();
  return mask;
}

struct Entry {
  enum class Kind { kFile, kFolder, kLink } kind = Kind::kFile;
  std::string text;    // of a file
  mode_t mode = 0;     // of a file: its permission bits
  std::string target;  // of a link: a name of the folder
};

// An output added and not yet committed or discarded.
struct Pending {
  std::string name;  // the file it replaces or makes, links followed
  const std::string* text = nullptr;
  mode_t mode = 0;  // the permissions it is to have
};

class Model {
 public:
  std::map<std::string, Entry> entries;
  std::vector<Pending> pending;
  bool refused_before_renames = false;  // the last commit(): two outputs took one name

  // The name `name` leads to through links; false for a loop (or too long a chain).
  bool resolve(std::string name, std::string* out) const {
    for (int followed = 0; followed <= kMostLinksFollowed; ++followed) {
      auto it = entries.find(name);
      if (it == entries.end() || it->second.kind != Entry::Kind::kLink) {
        *out = name;
        return true;
      }
      name = it->second.target;
    }
    return false;
  }

  // What add() of `name` must do.
  bool add(const std::string& name, const std::string* text) {
    std::string final_name;
    if (pending.size() == platform::OutputFiles::kMaxOutputs) return false;
    if (name.size() > kLongestName || !resolve(name, &final_name)) return false;
    auto it = entries.find(final_name);
    if (it != entries.end() && it->second.kind == Entry::Kind::kFolder) return false;
    const mode_t mode = it != entries.end() ? it->second.mode : (0666 & ~process_umask());
    pending.push_back({final_name, text, mode});
    return true;
  }

  // The file or folder `name` reaches now, links followed; false when it reaches none.
  bool reaches_existing(const std::string& name, std::string* out) const {
    return resolve(name, out) && entries.count(*out) != 0;
  }

  // Two outputs that take one name: one name of the folder, or names that reach one existing
  // file or folder now (the folder holds no hard links, so one name is one file).
  bool one_file(const Pending& earlier, const Pending& later) const {
    if (earlier.name == later.name) return true;
    std::string reached_earlier;
    std::string reached_later;
    return reaches_existing(earlier.name, &reached_earlier) &&
           reaches_existing(later.name, &reached_later) && reached_earlier == reached_later;
  }

  // What commit() must do: the index of the output that fails, or pending.size(). Before any
  // rename, the first output that takes the name of an earlier one fails and nothing is renamed;
  // then the renames in order, up to the first that finds a folder in its place.
  std::size_t commit() {
    refused_before_renames = false;
    for (std::size_t later = 0; later < pending.size(); ++later) {
      for (std::size_t earlier = 0; earlier < later; ++earlier) {
        if (one_file(pending[earlier], pending[later])) {
          pending.clear();
          refused_before_renames = true;
          return later;
        }
      }
    }
    std::size_t i = 0;
    for (; i < pending.size(); ++i) {
      const Pending& p = pending[i];
      auto it = entries.find(p.name);
      if (it != entries.end() && it->second.kind == Entry::Kind::kFolder) break;
      entries[p.name] = Entry{Entry::Kind::kFile, *p.text, p.mode, ""};
    }
    const std::size_t failed = i;
    pending.clear();
    return failed;
  }
};

std::string path_of(const std::string& name) { return folder().prefix() + name; }

std::string file_text(const std::string& name) {
  std::ifstream in(path_of(name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool is_random_part(const std::string& part) {
  if (part.size() != kRandomPart) return false;
  for (char c : part) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return false;
  }
  return true;
}

// The folder holds exactly the model's entries and one new file for each pending output.
void check_folder(const Model& model) {
  std::multiset<std::string> new_files;  // the name each new file was made for, cut, and its text
  std::size_t found = 0;                 // entries of the model
  for (const auto& dirent : fs::directory_iterator(folder().path())) {
    const std::string name = dirent.path().filename().string();
    auto it = model.entries.find(name);
    found += it != model.entries.end();
    if (it == model.entries.end()) {
      // ".NAME.XXXXXXXX.part"
      const std::size_t tail = 1 + kRandomPart + (sizeof kPartSuffix - 1);
      FUZZ_CHECK(name.size() > tail && name[0] == '.' && name.ends_with(kPartSuffix), name.size());
      FUZZ_CHECK(name[name.size() - tail] == '.', name.size());
      FUZZ_CHECK(is_random_part(name.substr(name.size() - tail + 1, kRandomPart)), name.size());
      new_files.insert(name.substr(1, name.size() - tail - 1) + '\0' + file_text(name));
      continue;
    }
    struct stat st {};
    FUZZ_CHECK(::lstat(dirent.path().c_str(), &st) == 0, 0);
    const Entry& entry = it->second;
    switch (entry.kind) {
      case Entry::Kind::kFile:
        FUZZ_CHECK(S_ISREG(st.st_mode), st.st_mode);
        FUZZ_CHECK((st.st_mode & 07777) == entry.mode, st.st_mode);
        FUZZ_CHECK(file_text(name) == entry.text, entry.text.size());
        break;
      case Entry::Kind::kFolder:
        FUZZ_CHECK(S_ISDIR(st.st_mode), st.st_mode);
        break;
      case Entry::Kind::kLink:
        FUZZ_CHECK(S_ISLNK(st.st_mode), st.st_mode);
        FUZZ_CHECK(fs::read_symlink(dirent.path()).string() == entry.target, 0);
        break;
    }
  }
  std::multiset<std::string> expected;
  for (const Pending& p : model.pending) {
    expected.insert(p.name.substr(0, kNameRoom) + '\0' + *p.text);
  }
  FUZZ_CHECK(new_files == expected, new_files.size());
  FUZZ_CHECK(found == model.entries.size(), found);
}

// A name of the folder from the input: 1 to 3 bytes, or 250 to 256 of one byte.
std::string name_from(fuzz_support::FuzzInput& input) {
  const std::uint8_t code = input.byte();
  std::string name = code >= 0xF9
                         ? std::string(250 + (code - 0xF9), static_cast<char>(input.byte()))
                         : input.bytes(1 + code % 3);
  if (name.empty()) name = "a";
  for (char& c : name) {
    if (c == '/' || c == '\0') c = '_';
  }
  if (name[0] == '.') name[0] = '_';
  return name;
}

// A text from the input: up to 254 bytes of it, or 70 000 copies of one byte.
std::string text_from(fuzz_support::FuzzInput& input) {
  const std::uint8_t length = input.byte();
  if (length == 0xFF) return std::string(70000, static_cast<char>(input.byte()));
  return input.bytes(length);
}

// Another process's change to the folder: no name longer than a step of a path may be.
bool changeable(const std::string& name) { return name.size() <= kLongestName; }

void remove_entry(const std::string& name) {
  std::error_code ignored;
  fs::remove(path_of(name), ignored);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_support::FuzzInput input(data, size);
  folder().clear();
  Model model;
  std::deque<std::string> texts;  // held while the object may read them
  std::unique_ptr<platform::OutputFiles> outputs;

  while (!input.empty()) {
    const std::uint8_t op = input.byte();
    switch (op % 8) {
      case 0: {  // another process writes a file
        const std::string name = name_from(input);
        const std::string text = text_from(input);
        const mode_t mode = kModes[input.byte() % (sizeof kModes / sizeof kModes[0])];
        if (!changeable(name)) break;
        remove_entry(name);
        const int fd = ::open(path_of(name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        FUZZ_CHECK(fd >= 0, name.size());
        FUZZ_CHECK(::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()), 0);
        FUZZ_CHECK(::fchmod(fd, mode) == 0 && ::close(fd) == 0, 0);
        model.entries[name] = Entry{Entry::Kind::kFile, text, mode, ""};
        break;
      }
      case 1: {  // a folder
        const std::string name = name_from(input);
        if (!changeable(name)) break;
        remove_entry(name);
        FUZZ_CHECK(::mkdir(path_of(name).c_str(), 0700) == 0, name.size());
        model.entries[name] = Entry{Entry::Kind::kFolder, "", 0, ""};
        break;
      }
      case 2: {  // a link to another name of the folder
        const std::string name = name_from(input);
        const std::string target = name_from(input);
        if (!changeable(name) || !changeable(target)) break;
        remove_entry(name);
        FUZZ_CHECK(::symlink(target.c_str(), path_of(name).c_str()) == 0, name.size());
        model.entries[name] = Entry{Entry::Kind::kLink, "", 0, target};
        break;
      }
      case 3: {
        const std::string name = name_from(input);
        if (!changeable(name)) break;
        remove_entry(name);
        model.entries.erase(name);
        break;
      }
      case 4:
      case 5: {
        const std::string name = name_from(input);
        texts.push_back(text_from(input));
        if (!outputs) outputs = std::make_unique<platform::OutputFiles>();
        std::string reason;
        const bool added = outputs->add(path_of(name), texts.back(), reason);
        FUZZ_CHECK(added == model.add(name, &texts.back()), added);
        FUZZ_CHECK(added || !reason.empty(), 0);
        break;
      }
      case 6: {
        if (!outputs) outputs = std::make_unique<platform::OutputFiles>();
        const std::size_t count = model.pending.size();
        const std::size_t expected = model.commit();
        std::size_t failed = count + 1;
        std::string reason;
        const bool committed = outputs->commit(failed, reason);
        FUZZ_CHECK(committed == (expected == count), expected);
        if (!committed) FUZZ_CHECK(failed == expected && !reason.empty(), failed);
        if (!committed) {
          FUZZ_CHECK((reason == kEarlierOutput) == model.refused_before_renames, reason.size());
        }
        texts.clear();
        break;
      }
      default:
        outputs.reset();
        model.pending.clear();
        texts.clear();
        break;
    }
    check_folder(model);
  }
  outputs.reset();
  model.pending.clear();
  check_folder(model);
  return 0;
}
