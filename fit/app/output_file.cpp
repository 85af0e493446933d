/*
 * Routes each output to a file or standard output and decides whether two names reach one file.
 * Existing files are compared by the system; names not yet created are compared by folder and
 * final name. A comparison that fails counts as "not the same".
 */
#include "fit/app/output_file.h"

#include <filesystem>
#include <system_error>

#include "platform/native_path.h"
#include "platform/output_files.h"

namespace fit {

namespace {

namespace fs = std::filesystem;

fs::path folder_of(const fs::path& path) {
  fs::path folder = path.parent_path();
  // "out.csv" has an empty parent path, which equivalent could not look up; "." stands for the
  // current folder.
  return folder.empty() ? fs::path(".") : folder;
}

}  // namespace

bool same_existing_file(const std::string& a, const std::string& b) noexcept {
  try {
    std::error_code ec;
    bool same = fs::equivalent(platform::path_from_name(a), platform::path_from_name(b), ec);
    return !ec && same;
  } catch (const std::exception&) {
    return false;
  }
}

bool add_output_file(platform::OutputFiles& outputs, const std::string& name,
                     const std::string& text, std::string& reason) noexcept {
  if (name == kStandardOutputName) return outputs.add_standard_output(text, reason);
  return outputs.add(name, text, reason);
}

bool same_output(const std::string& a, const std::string& b) noexcept {
  // Standard output is no file that another name replaces: a name that leads to the file behind
  // it is written through it too.
  if (a == kStandardOutputName || b == kStandardOutputName) return false;
  if (platform::written_through_descriptor(a) && platform::written_through_descriptor(b)) {
    return false;
  }
  if (same_existing_file(a, b)) return true;
  try {
    fs::path pa = platform::path_from_name(a);
    fs::path pb = platform::path_from_name(b);
    std::error_code ec;
    bool same_folder = fs::equivalent(folder_of(pa), folder_of(pb), ec);
    // For new files "out.svg" and "./out.svg" the final names match and both folders are ".", so
    // they are the same. A path ending in a separator has no final name and matches nothing here.
    return !pa.filename().empty() && pa.filename() == pb.filename() && !ec && same_folder;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace fit
