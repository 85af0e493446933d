// The steps of the output files on Windows: standard handles, exclusive creation beside the
// target, ReplaceFileW (which keeps the replaced file's attributes, owner and security) or
// MoveFileExW into place, and a console control handler for the ending.
#include "platform/output_primitives.h"

#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/native_path.h"
#include "platform/output_files.h"
#include "platform/random_name_part.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Symbolic links followed from one name before giving up.
constexpr int kMaxLinks = 40;
constexpr int kTemporaryNameTries = 100;
// The room for a full path in a slot, in UTF-16 units with the terminating null.
constexpr std::size_t kPathRoom = 1024;

// Held while an entry's new file is made, renamed or deleted, and by the control handler, which
// then never lets go: the process ends with it held, so nothing is renamed after the handler
// deleted the files.
SRWLOCK g_lock = SRWLOCK_INIT;

BOOL WINAPI end_by_control_event(DWORD event) {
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
  // Opened with FILE_SHARE_DELETE: a new file goes once its last handle is closed.
  remove_new_files_before_ending();
  return FALSE;  // on to the default handler, which ends the process
}

}  // namespace

void install_ending() noexcept { SetConsoleCtrlHandler(end_by_control_event, TRUE); }

void restore_ending() noexcept { SetConsoleCtrlHandler(end_by_control_event, FALSE); }

void hold_ending() noexcept { AcquireSRWLockExclusive(&g_lock); }

void release_ending() noexcept { ReleaseSRWLockExclusive(&g_lock); }

namespace {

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

bool identity_of(HANDLE file, FileIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return false;
  identity.volume = info.dwVolumeSerialNumber;
  identity.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

bool same_file(HANDLE a, HANDLE b) {
  FileIdentity ia;
  FileIdentity ib;
  return identity_of(a, ia) && identity_of(b, ib) && ia == ib;
}

// A handle for asking about the file `path` (no access, sharing everything); invalid when it
// reaches nothing.
HANDLE open_for_asking(const wchar_t* path) {
  return CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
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

OutputRoute route_of(fs::path& path, HANDLE& standard, std::string& reason) {
  standard = nullptr;
  if (!follow_links(path, reason)) return OutputRoute::kRefuse;
  HANDLE file = open_for_asking(path.c_str());
  if (file == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      return OutputRoute::kReplace;
    }
    reason = error_text(error);
    return OutputRoute::kRefuse;
  }
  standard = standard_handle_holding(file);
  const DWORD type = GetFileType(file);
  BY_HANDLE_FILE_INFORMATION info{};
  const bool folder = type == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
                      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  CloseHandle(file);
  if (standard != nullptr) return OutputRoute::kStream;
  if (folder) {
    reason = std::strerror(EISDIR);
    return OutputRoute::kRefuse;
  }
  return type == FILE_TYPE_DISK ? OutputRoute::kReplace : OutputRoute::kDevice;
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

// Copies `path` into a slot's room; false when it does not fit.
bool keep_path(const std::wstring& path, wchar_t (&room)[kPathRoom]) {
  if (path.size() >= kPathRoom) return false;
  std::wmemcpy(room, path.c_str(), path.size() + 1);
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

std::wstring folder_text(const fs::path& target) {
  fs::path folder = target.parent_path();
  return folder.empty() ? std::wstring(L".") : folder.native();
}

// The file name of a full path: what follows its last separator.
const wchar_t* file_name_of(const wchar_t* path) {
  const wchar_t* name = path;
  for (const wchar_t* at = path; *at != L'\0'; ++at) {
    if (*at == L'\\' || *at == L'/') name = at + 1;
  }
  return name;
}

// What the system holds for one output.
struct Slot {
  HANDLE stream = INVALID_HANDLE_VALUE;    // what the text goes through (kStream, kDevice)
  bool owns_stream = false;                // opened here (a device or pipe): closed with the slot
  HANDLE new_file = INVALID_HANDLE_VALUE;  // open from create_beside() to write_new_file()
  bool existed = false;  // the target was there: ReplaceFileW keeps its attributes
  FileIdentity folder_identity;
  HANDLE folder_lock = nullptr;  // held from lock_folder() on
  // The path classify() found, links followed; from prepare_target() on, the target's full path.
  wchar_t target[kPathRoom] = {};
  wchar_t temporary[kPathRoom] = {};
};

class Win32OutputPrimitives final : public OutputPrimitives {
 public:
  OutputRoute classify(const std::string& name, std::size_t slot, std::string& reason) override {
    fs::path path = path_from_name(name);
    HANDLE standard = nullptr;
    const OutputRoute route = route_of(path, standard, reason);
    if (slot == kNoSlot || route == OutputRoute::kRefuse) return route;
    Slot& s = slots_[slot];
    if (standard != nullptr) s.stream = standard;
    if (!keep_path(path.native(), s.target)) {
      reason = error_text(ERROR_FILENAME_EXCED_RANGE);
      return OutputRoute::kRefuse;
    }
    return route;
  }

  void take_standard_output(std::size_t slot) override {
    slots_[slot].stream = GetStdHandle(STD_OUTPUT_HANDLE);
  }

  bool open_through(std::size_t slot, std::string& reason) override {
    Slot& s = slots_[slot];
    if (s.stream != INVALID_HANDLE_VALUE) return true;
    HANDLE handle = CreateFileW(s.target, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      reason = error_text(GetLastError());
      return false;
    }
    s.stream = handle;
    s.owns_stream = true;
    return true;
  }

  bool write_through(std::size_t slot, const std::string& text, std::string& reason) override {
    return write_all(slots_[slot].stream, text, reason);
  }

  FileIdentity folder_identity(std::size_t slot) override { return slots_[slot].folder_identity; }

  bool target_identity(std::size_t slot, FileIdentity& identity) override {
    HANDLE file = open_for_asking(slots_[slot].target);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool known = identity_of(file, identity);
    CloseHandle(file);
    return known;
  }

  // Names in one folder are one where they are equal ignoring case, as the file system compares
  // them.
  bool same_name(std::size_t a, std::size_t b) override {
    const wchar_t* name_a = file_name_of(slots_[a].target);
    const wchar_t* name_b = file_name_of(slots_[b].target);
    return CompareStringOrdinal(name_a, -1, name_b, -1, TRUE) == CSTR_EQUAL;
  }

  bool prepare_target(std::size_t slot, std::string& reason) override {
    Slot& s = slots_[slot];
    const fs::path target(s.target);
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
    HANDLE folder_handle = open_for_asking(folder.c_str());
    const bool known = folder_handle != INVALID_HANDLE_VALUE &&
                       identity_of(folder_handle, s.folder_identity);
    const DWORD folder_error = GetLastError();
    if (folder_handle != INVALID_HANDLE_VALUE) CloseHandle(folder_handle);
    if (!known) {
      reason = error_text(folder_error);
      return false;
    }
    // Full paths from here on: ReplaceFileW wants them.
    std::error_code ec;
    const fs::path full = fs::absolute(target, ec);
    if (ec) {
      reason = error_text(static_cast<DWORD>(ec.value()));
      return false;
    }
    if (!keep_path(full.native(), s.target)) {
      reason = error_text(ERROR_FILENAME_EXCED_RANGE);
      return false;
    }
    const DWORD attributes = GetFileAttributesW(s.target);
    s.existed = attributes != INVALID_FILE_ATTRIBUTES;
    if (!s.existed) return true;
    // The rights a redirection would need: the read-only attribute refuses, and so does a file
    // the user may not open for writing.
    HANDLE probe = (attributes & FILE_ATTRIBUTE_READONLY) != 0
                       ? INVALID_HANDLE_VALUE
                       : CreateFileW(s.target, GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) {
      reason = error_text((attributes & FILE_ATTRIBUTE_READONLY) != 0 ? ERROR_ACCESS_DENIED
                                                                      : GetLastError());
      return false;
    }
    CloseHandle(probe);
    return true;
  }

  bool create_beside(std::size_t slot, std::string& reason, std::string& folder) override {
    Slot& s = slots_[slot];
    const fs::path full(s.target);
    std::uint64_t state = (static_cast<std::uint64_t>(GetCurrentProcessId()) << 32) ^
                          GetTickCount64() ^ reinterpret_cast<std::uintptr_t>(&s);
    DWORD error = ERROR_FILE_EXISTS;
    for (int attempt = 0; attempt < kTemporaryNameTries && error == ERROR_FILE_EXISTS; ++attempt) {
      if (!keep_path(temporary_name(full, state), s.temporary)) {
        error = ERROR_FILENAME_EXCED_RANGE;
        break;
      }
      s.new_file = CreateFileW(s.temporary, GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
      error = s.new_file == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    }
    if (s.new_file != INVALID_HANDLE_VALUE) return true;
    reason = error_text(error);
    folder = name_from_path(fs::path(folder_text(full)));
    return false;
  }

  // ReplaceFileW keeps the replaced file's attributes, owner and security.
  bool keep_rights(std::size_t, std::string&) override { return true; }

  bool write_new_file(std::size_t slot, const std::string& text, std::string& reason) override {
    Slot& s = slots_[slot];
    bool written = write_all(s.new_file, text, reason);
    if (written && !FlushFileBuffers(s.new_file)) {
      reason = error_text(GetLastError());
      written = false;
    }
    const bool closed = CloseHandle(s.new_file) != 0;
    if (written && !closed) reason = error_text(GetLastError());
    s.new_file = INVALID_HANDLE_VALUE;
    return written && closed;
  }

  // A mutex named after the folder's identity, for every session of the machine where the user
  // may make one (else for the user's session).
  void lock_folder(std::size_t slot) noexcept override {
    Slot& s = slots_[slot];
    for (const wchar_t* space : {L"Global\\", L"Local\\"}) {
      wchar_t name[96];
      std::swprintf(name, sizeof name / sizeof name[0], L"%lsari-output-folder-%016llx-%016llx",
                    space, static_cast<unsigned long long>(s.folder_identity.volume),
                    static_cast<unsigned long long>(s.folder_identity.index));
      s.folder_lock = CreateMutexW(nullptr, FALSE, name);
      if (s.folder_lock != nullptr) break;
    }
    if (s.folder_lock == nullptr) return;
    const DWORD waited = WaitForSingleObject(s.folder_lock, INFINITE);
    // An abandoned mutex (its holder ended without letting go) is ours all the same.
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
      CloseHandle(s.folder_lock);
      s.folder_lock = nullptr;
    }
  }

  // The file system keeps a folder's names on the disk itself (NTFS journals them), and a move
  // writes through.
  bool sync_folder(std::size_t, std::string&) override { return true; }

  bool rename_over(std::size_t slot, std::string& reason) override {
    Slot& s = slots_[slot];
    // ReplaceFileW keeps the replaced file's attributes, owner and security; a new name is moved
    // into place.
    const bool moved = s.existed
                           ? ReplaceFileW(s.target, s.temporary, nullptr,
                                          REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0
                           : MoveFileExW(s.temporary, s.target,
                                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (!moved) reason = error_text(GetLastError());
    return moved;
  }

  void remove_new_file(std::size_t slot) noexcept override { DeleteFileW(slots_[slot].temporary); }

  void release(std::size_t slot) noexcept override {
    Slot& s = slots_[slot];
    if (s.new_file != INVALID_HANDLE_VALUE) CloseHandle(s.new_file);
    if (s.owns_stream && s.stream != INVALID_HANDLE_VALUE) CloseHandle(s.stream);
    if (s.folder_lock != nullptr) {
      ReleaseMutex(s.folder_lock);
      CloseHandle(s.folder_lock);
    }
    s = Slot{};
  }

 private:
  Slot slots_[OutputFiles::kMaxOutputs];
};

}  // namespace

OutputPrimitives& system_output_primitives() noexcept {
  static Win32OutputPrimitives system;
  return system;
}

}  // namespace platform
