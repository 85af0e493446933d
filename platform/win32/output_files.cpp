// Output files on Windows: standard handles, exclusive creation beside the target, ReplaceFileW
// (which keeps the replaced file's attributes, owner and security) or MoveFileExW into place, and
// a console control handler that deletes what is not yet in place.
#include "platform/output_files.h"

#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/native_path.h"
#include "platform/random_name_part.h"

namespace platform {

enum class OutputKind { kUnused, kHandle, kReplaced };

struct OutputFiles::Entry {
  OutputKind kind = OutputKind::kUnused;
  const std::string* text = nullptr;
  HANDLE handle = INVALID_HANDLE_VALUE;  // what a handle output is written through
  bool owns_handle = false;              // opened here (a device or pipe): closed once written
  bool existed = false;                  // the target was there: ReplaceFileW keeps its attributes
  bool temporary_exists = false;         // the control handler deletes `temporary` while set
  std::wstring temporary;
  std::wstring target;
};

namespace {

namespace fs = std::filesystem;

// Symbolic links followed from one name before giving up.
constexpr int kMaxLinks = 40;
constexpr int kTemporaryNameTries = 100;

OutputFiles::Entry g_entries[OutputFiles::kMaxOutputs];
int g_objects = 0;
// Held while an entry's temporary file is made, renamed or deleted, and by the control handler,
// which then never lets go: the process ends with it held, so nothing is renamed after the
// handler deleted the files.
SRWLOCK g_lock = SRWLOCK_INIT;

class Held {
 public:
  Held() { AcquireSRWLockExclusive(&g_lock); }
  ~Held() { ReleaseSRWLockExclusive(&g_lock); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
};

BOOL WINAPI delete_temporaries(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  AcquireSRWLockExclusive(&g_lock);
  for (OutputFiles::Entry& entry : g_entries) {
    // Open with FILE_SHARE_DELETE: the file goes once its last handle is closed.
    if (entry.temporary_exists) DeleteFileW(entry.temporary.c_str());
  }
  return FALSE;  // on to the default handler, which ends the process
}

// The C library's text for a Windows error, as the POSIX build gives it for the same cause.
std::string error_text(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
      return std::strerror(ENOENT);
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return std::strerror(EACCES);
    case ERROR_WRITE_PROTECT:
      return std::strerror(EROFS);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return std::strerror(ENOSPC);
    case ERROR_FILENAME_EXCED_RANGE:
      return std::strerror(ENAMETOOLONG);
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return std::strerror(ENOMEM);
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return std::strerror(EPIPE);
    default:
      return std::system_category().message(static_cast<int>(error));
  }
}

bool same_file(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION ia{};
  BY_HANDLE_FILE_INFORMATION ib{};
  return GetFileInformationByHandle(a, &ia) && GetFileInformationByHandle(b, &ib) &&
         ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

// A handle for asking about the file `path` (no access, sharing everything); invalid when it
// reaches nothing.
HANDLE open_for_asking(const std::wstring& path) {
  return CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Standard output or error when `file` is the file behind it; null otherwise.
HANDLE standard_handle_holding(HANDLE file) {
  for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    HANDLE stream = GetStdHandle(which);
    if (stream != nullptr && stream != INVALID_HANDLE_VALUE && same_file(stream, file)) {
      return stream;
    }
  }
  return nullptr;
}

// Follows symbolic links from `path` to the path of the file the last one names.
bool follow_links(fs::path& path, std::string& reason) {
  for (int hop = 0; hop <= kMaxLinks; ++hop) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec)) || ec) return true;
    fs::path target = fs::read_symlink(path, ec);
    if (ec) return true;
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  reason = error_text(ERROR_CANT_RESOLVE_FILENAME);
  return false;
}

enum class Route { kStandard, kDevice, kReplace, kRefuse };

Route route_of(fs::path& path, HANDLE& standard, std::string& reason) {
  standard = nullptr;
  if (!follow_links(path, reason)) return Route::kRefuse;
  HANDLE file = open_for_asking(path.native());
  if (file == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return Route::kReplace;
    reason = error_text(error);
    return Route::kRefuse;
  }
  standard = standard_handle_holding(file);
  const DWORD type = GetFileType(file);
  BY_HANDLE_FILE_INFORMATION info{};
  const bool folder = type == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
                      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  CloseHandle(file);
  if (standard != nullptr) return Route::kStandard;
  if (folder) {
    reason = std::strerror(EISDIR);
    return Route::kRefuse;
  }
  return type == FILE_TYPE_DISK ? Route::kReplace : Route::kDevice;
}

bool write_all(HANDLE handle, const std::string& text, std::string& reason) {
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
    DWORD put = 0;
    if (!WriteFile(handle, data, chunk, &put, nullptr)) {
      reason = error_text(GetLastError());
      return false;
    }
    data += put;
    left -= put;
  }
  return true;
}

std::wstring temporary_name(const fs::path& target, std::uint64_t& state) {
  // CREATE_NEW makes a name already taken a mere retry with the next.
  std::wstring name = L".";
  name += target.filename().native();
  name += L'.';
  for (char c : random_name_part(state)) name += static_cast<wchar_t>(c);
  name += L".part";
  fs::path folder = target.parent_path();
  return folder.empty() ? name : (folder / name).native();
}

void remove_temporary(OutputFiles::Entry& entry) {
  Held held;
  if (entry.temporary_exists) DeleteFileW(entry.temporary.c_str());
  entry.temporary_exists = false;
}

void release(OutputFiles::Entry& entry) {
  if (entry.temporary_exists) remove_temporary(entry);
  if (entry.owns_handle && entry.handle != INVALID_HANDLE_VALUE) CloseHandle(entry.handle);
  entry.handle = INVALID_HANDLE_VALUE;
  entry.owns_handle = false;
  entry.existed = false;
  entry.text = nullptr;
  entry.kind = OutputKind::kUnused;
}

std::wstring folder_text(const fs::path& target) {
  fs::path folder = target.parent_path();
  return folder.empty() ? std::wstring(L".") : folder.native();
}

// Makes the new file of a replaced output beside its target and writes the text to it.
bool prepare_replacement(OutputFiles::Entry& entry, const fs::path& target, std::string& reason) {
  if (target.filename().empty()) {
    reason = std::strerror(EISDIR);
    return false;
  }
  // A missing folder is a missing path, as for a redirection; the folder is named only when it
  // is there and takes no new file.
  const std::wstring folder = folder_text(target);
  const DWORD folder_attributes = GetFileAttributesW(folder.c_str());
  if (folder_attributes == INVALID_FILE_ATTRIBUTES) {
    reason = error_text(GetLastError());
    return false;
  }
  if ((folder_attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    reason = std::strerror(ENOTDIR);
    return false;
  }
  // Full paths from here on: ReplaceFileW wants them.
  std::error_code ec;
  const fs::path full = fs::absolute(target, ec);
  if (ec) {
    reason = error_text(static_cast<DWORD>(ec.value()));
    return false;
  }
  entry.target = full.native();
  const DWORD attributes = GetFileAttributesW(entry.target.c_str());
  entry.existed = attributes != INVALID_FILE_ATTRIBUTES;
  if (entry.existed) {
    // The rights a redirection would need: the read-only attribute refuses, and so does a file
    // the user may not open for writing.
    HANDLE probe = (attributes & FILE_ATTRIBUTE_READONLY) != 0
                       ? INVALID_HANDLE_VALUE
                       : CreateFileW(entry.target.c_str(), GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) {
      reason = error_text((attributes & FILE_ATTRIBUTE_READONLY) != 0 ? ERROR_ACCESS_DENIED
                                                                      : GetLastError());
      return false;
    }
    CloseHandle(probe);
  }
  HANDLE file = INVALID_HANDLE_VALUE;
  DWORD error = ERROR_FILE_EXISTS;
  {
    Held held;
    std::uint64_t state = (static_cast<std::uint64_t>(GetCurrentProcessId()) << 32) ^
                          GetTickCount64() ^ reinterpret_cast<std::uintptr_t>(&entry);
    for (int attempt = 0; attempt < kTemporaryNameTries && error == ERROR_FILE_EXISTS; ++attempt) {
      entry.temporary = temporary_name(full, state);
      file = CreateFileW(entry.temporary.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      error = file == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    }
    entry.temporary_exists = file != INVALID_HANDLE_VALUE;
  }
  if (file == INVALID_HANDLE_VALUE) {
    reason = "cannot create a file in the folder '" + name_from_path(fs::path(folder)) +
             "': " + error_text(error);
    return false;
  }
  bool ok = write_all(file, *entry.text, reason);
  if (!CloseHandle(file) && ok) {
    ok = false;
    reason = error_text(GetLastError());
  }
  return ok;
}

bool open_device(OutputFiles::Entry& entry, const fs::path& path, std::string& reason) {
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    reason = error_text(GetLastError());
    return false;
  }
  entry.handle = handle;
  entry.owns_handle = true;
  return true;
}

// Two replaced outputs that would take one name: their full paths equal, ignoring case as the
// file system does.
bool one_name(const OutputFiles::Entry& a, const OutputFiles::Entry& b) {
  wchar_t full_a[MAX_PATH * 4];
  wchar_t full_b[MAX_PATH * 4];
  const DWORD length_a = GetFullPathNameW(a.target.c_str(), MAX_PATH * 4, full_a, nullptr);
  const DWORD length_b = GetFullPathNameW(b.target.c_str(), MAX_PATH * 4, full_b, nullptr);
  if (length_a == 0 || length_b == 0 || length_a >= MAX_PATH * 4 || length_b >= MAX_PATH * 4) {
    return false;
  }
  return CompareStringOrdinal(full_a, static_cast<int>(length_a), full_b,
                              static_cast<int>(length_b), TRUE) == CSTR_EQUAL;
}

// The replaced output lands on an earlier one (names that differ only in case).
bool reaches_earlier(const OutputFiles::Entry& entry, OutputFiles::Entry* const* earlier,
                     std::size_t count) {
  HANDLE file = open_for_asking(entry.target);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool same = false;
  for (std::size_t i = 0; i < count && !same; ++i) {
    if (earlier[i]->kind != OutputKind::kReplaced) continue;
    HANDLE other = open_for_asking(earlier[i]->target);
    if (other == INVALID_HANDLE_VALUE) continue;
    same = same_file(file, other);
    CloseHandle(other);
  }
  CloseHandle(file);
  return same;
}

OutputFiles::Entry* free_entry() {
  for (OutputFiles::Entry& entry : g_entries) {
    if (entry.kind == OutputKind::kUnused) return &entry;
  }
  return nullptr;
}

}  // namespace

OutputFiles::OutputFiles() noexcept {
  if (g_objects++ == 0) SetConsoleCtrlHandler(delete_temporaries, TRUE);
}

OutputFiles::~OutputFiles() {
  discard();
  if (--g_objects == 0) SetConsoleCtrlHandler(delete_temporaries, FALSE);
}

void OutputFiles::discard() noexcept {
  for (std::size_t i = 0; i < count_; ++i) release(*entries_[i]);
  count_ = 0;
}

bool OutputFiles::add(const std::string& name, const std::string& text,
                      std::string& reason) noexcept {
  try {
    Entry* entry = count_ < kMaxOutputs ? free_entry() : nullptr;
    if (entry == nullptr) {
      reason = "too many outputs";
      return false;
    }
    entry->text = &text;
    fs::path path = path_from_name(name);
    HANDLE standard = nullptr;
    bool ok = false;
    switch (route_of(path, standard, reason)) {
      case Route::kStandard:
        entry->kind = OutputKind::kHandle;
        entry->handle = standard;
        ok = true;
        break;
      case Route::kDevice:
        entry->kind = OutputKind::kHandle;
        ok = open_device(*entry, path, reason);
        break;
      case Route::kReplace:
        entry->kind = OutputKind::kReplaced;
        ok = prepare_replacement(*entry, path, reason);
        break;
      case Route::kRefuse:
        break;
    }
    if (!ok) {
      release(*entry);
      return false;
    }
    entries_[count_++] = entry;
    return true;
  } catch (const std::exception& e) {
    reason = e.what();
    return false;
  }
}

bool OutputFiles::commit(std::size_t& failed, std::string& reason) noexcept {
  try {
    for (std::size_t i = 0; i < count_; ++i) {
      Entry& entry = *entries_[i];
      if (entry.kind == OutputKind::kHandle && !write_all(entry.handle, *entry.text, reason)) {
        failed = i;
        discard();
        return false;
      }
    }
    // Before anything is renamed: no two outputs take one name.
    for (std::size_t i = 0; i < count_; ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        if (entries_[i]->kind == OutputKind::kReplaced &&
            entries_[j]->kind == OutputKind::kReplaced && one_name(*entries_[i], *entries_[j])) {
          reason = "it is the file of an earlier output";
          failed = i;
          discard();
          return false;
        }
      }
    }
    for (std::size_t i = 0; i < count_; ++i) {
      Entry& entry = *entries_[i];
      if (entry.kind != OutputKind::kReplaced) continue;
      if (reaches_earlier(entry, entries_, i)) {
        reason = "it is the file of an earlier output";
        failed = i;
        discard();
        return false;
      }
      bool moved = false;
      DWORD error = ERROR_SUCCESS;
      {
        Held held;
        // ReplaceFileW keeps the replaced file's attributes, owner and security; a new name is
        // moved into place.
        moved = entry.existed
                    ? ReplaceFileW(entry.target.c_str(), entry.temporary.c_str(), nullptr,
                                   REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0
                    : MoveFileExW(entry.temporary.c_str(), entry.target.c_str(),
                                  MOVEFILE_REPLACE_EXISTING) != 0;
        if (moved) entry.temporary_exists = false;
        error = GetLastError();
      }
      if (!moved) {
        reason = error_text(error);
        failed = i;
        discard();
        return false;
      }
    }
    discard();
    return true;
  } catch (const std::exception& e) {
    reason = e.what();
    failed = 0;
    discard();
    return false;
  }
}

bool written_through_descriptor(const std::string& name) noexcept {
  try {
    fs::path path = path_from_name(name);
    HANDLE standard = nullptr;
    std::string reason;
    Route route = route_of(path, standard, reason);
    return route == Route::kStandard || route == Route::kDevice;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace platform
