/*
 * Writes a text to a path and tells whether two names lead to one output. A missing target or a
 * regular file goes through a temporary file in the same folder, which is written, closed, given
 * the old permissions and then renamed over the target; anything else that exists is opened and
 * written in place. Failures travel back as false with a text in `reason`, and the public
 * functions turn standard exceptions into return values.
 */
#include "fit/output_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <random>
#include <system_error>

#include "platform/native_path.h"

namespace fit {

namespace {

namespace fs = std::filesystem;

constexpr int kTemporaryNameTries = 100;
constexpr char kTemporarySuffix[] = ".part";

fs::path folder_of(const fs::path& path) {
  // A bare name such as "out.txt" has an empty parent path, which stands for the current folder.
  fs::path folder = path.parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

std::string errno_text(int error, const char* otherwise) {
  return error != 0 ? std::strerror(error) : otherwise;
}

// Writes all of `text` to the open file and closes it.
bool write_and_close(std::FILE* f, const std::string& text, std::string& reason) {
  // Cleared first, so that an error left by an earlier call is not reported as the cause of this
  // one.
  errno = 0;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fflush(f) == 0;
  // Saved before fclose, which may change errno; the file is closed on failure too, and a close
  // error counts only if the writing succeeded, so the first cause is the one reported.
  int error = errno;
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) reason = errno_text(error, "write error");
  return ok;
}

bool write_directly(const fs::path& path, const std::string& text, std::string& reason) {
  errno = 0;
  std::FILE* f = platform::open_file(path, "wb");
  if (f == nullptr) {
    reason = errno_text(errno, "cannot open");
    return false;
  }
  return write_and_close(f, text, reason);
}

// A file of a new name beside `target` (".NAME.XXXXXXXX.part"), open for writing.
std::FILE* create_temporary(const fs::path& target, fs::path& temporary, std::string& reason) {
  std::random_device seed;
  std::mt19937 random(seed());
  constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  for (int attempt = 0; attempt < kTemporaryNameTries; ++attempt) {
    std::string suffix = ".";
    // sizeof counts the terminating null, so the 1 taken off leaves the 36 digits and letters.
    for (int i = 0; i < 8; ++i) suffix += kDigits[random() % (sizeof kDigits - 1)];
    suffix += kTemporarySuffix;
    fs::path name = ".";
    name += target.filename();
    name += suffix;
    temporary = folder_of(target) / name;
    std::error_code ec;
    // Nothing of that name, not even a dangling symbolic link.
    if (fs::symlink_status(temporary, ec).type() != fs::file_type::not_found) continue;
    errno = 0;
    std::FILE* f = platform::open_file(temporary, "wb");
    if (f == nullptr) reason = errno_text(errno, "cannot create a file in its folder");
    return f;
  }
  reason = "no free temporary name in its folder";
  return nullptr;
}

bool replace_whole(fs::path target, const std::string& text, std::string& reason) {
  std::error_code ec;
  // Must be asked before the rename, which makes the target exist in every case.
  const bool existed = fs::exists(fs::status(target, ec));
  // Through a symbolic link: replace the file it leads to, not the link.
  if (existed && fs::is_symlink(fs::symlink_status(target, ec))) {
    fs::path resolved = fs::canonical(target, ec);
    if (!ec) target = resolved;
  }
  fs::path temporary;
  std::FILE* f = create_temporary(target, temporary, reason);
  if (f == nullptr) return false;
  bool ok = write_and_close(f, text, reason);
  if (ok && existed) {
    // Set while the file still has its temporary name, so that the target does not first appear
    // with default permissions.
    fs::permissions(temporary, fs::status(target, ec).permissions(), ec);
  }
  if (ok) {
    // Both names lie in one folder, so this changes a directory entry and copies no data.
    fs::rename(temporary, target, ec);
    if (ec) {
      ok = false;
      reason = ec.message();
    }
  }
  // `reason` is already set by the step that failed, so reusing ec here loses nothing.
  if (!ok) fs::remove(temporary, ec);
  return ok;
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

bool same_output(const std::string& a, const std::string& b) noexcept {
  // Existing files are settled here, links included; the comparison below serves names not yet
  // created, such as "out/a.txt" and "./out/a.txt" when the folder out exists.
  if (same_existing_file(a, b)) return true;
  try {
    fs::path pa = platform::path_from_name(a);
    fs::path pb = platform::path_from_name(b);
    std::error_code ec;
    bool same_folder = fs::equivalent(folder_of(pa), folder_of(pb), ec);
    return !pa.filename().empty() && pa.filename() == pb.filename() && !ec && same_folder;
  } catch (const std::exception&) {
    return false;
  }
}

bool write_file_whole(const std::string& path, const std::string& text,
                      std::string& reason) noexcept {
  try {
    fs::path target = platform::path_from_name(path);
    std::error_code ec;
    // status follows symbolic links, so a link to a device is treated as the device, which a
    // rename would otherwise replace with a regular file.
    fs::file_status status = fs::status(target, ec);
    if (fs::exists(status) && !fs::is_regular_file(status)) {
      return write_directly(target, text, reason);
    }
    return replace_whole(target, text, reason);
  } catch (const std::bad_alloc&) {
    reason = "out of memory";
    return false;
  } catch (const std::exception& e) {
    reason = e.what();
    return false;
  }
}

}  // namespace fit
