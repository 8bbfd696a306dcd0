// Files and folders on Windows: the wide-character API for every name, binary
// mode for every C runtime descriptor.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <mutex>
#include <random>

#include "platform/platform.h"
#include "platform/shared.h"
#include "platform/win32/wide.h"

namespace mmszolt::platform {

using win32::LastError;
using win32::Widen;

namespace {

// Widen only says yes or no, so a name that is not valid UTF-8 gets this fixed code rather than
// whatever GetLastError happens to hold.
std::error_code NoTranslation() { return {ERROR_NO_UNICODE_TRANSLATION, std::system_category()}; }

// For C runtime calls, which report through errno, not GetLastError. The generic category matters:
// EEXIST is 17, which the system category would read as the Win32 error for a move across volumes,
// and CreateFileBeside compares the result with std::errc::file_exists. Call it right after the
// failing call.
std::error_code ErrnoError() { return {errno, std::generic_category()}; }

// Both failures return the same value and leave their reason in the thread's last error, which
// IsMissing reads.
DWORD Attributes(const std::string& path) {
  std::wstring wide;
  if (!Widen(path, wide)) {
    ::SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return INVALID_FILE_ATTRIBUTES;
  }
  return ::GetFileAttributesW(wide.c_str());
}

// A C runtime descriptor in binary mode, not inherited by child processes.
int OpenDescriptor(const std::string& path, int flags, std::error_code& error) {
  std::wstring wide;
  if (!Widen(path, wide)) {
    error = NoTranslation();
    return -1;
  }
  const int fd = ::_wopen(wide.c_str(), flags | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  // Success clears the error too, so a retry does not carry over the failure of an earlier
  // attempt.
  error = fd >= 0 ? std::error_code() : ErrnoError();
  return fd;
}

// A handle, closed when it goes.
class THandle {
 public:
  explicit THandle(HANDLE handle) : Handle(handle) {}
  ~THandle() {
    if (IsOpen()) ::CloseHandle(Handle);
  }
  // A copy would close the same handle a second time.
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;
  // CreateFileW reports failure with INVALID_HANDLE_VALUE, not with null.
  bool IsOpen() const { return Handle != INVALID_HANDLE_VALUE; }
  HANDLE Get() const { return Handle; }

 private:
  HANDLE Handle;
};

}  // namespace

bool Exists(const std::string& path) { return Attributes(path) != INVALID_FILE_ATTRIBUTES; }

bool IsFolder(const std::string& path) {
  const DWORD attributes = Attributes(path);
  // The first test is needed because INVALID_FILE_ATTRIBUTES has every bit set, so a failed query
  // would otherwise pass as a folder.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Not the opposite of Exists: when access is denied or the name cannot be converted, both return
// false.
bool IsMissing(const std::string& path) {
  if (Attributes(path) != INVALID_FILE_ATTRIBUTES) return false;
  const DWORD error = ::GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

std::error_code MakeFolder(const std::string& path) {
  std::wstring wide;
  if (!Widen(path, wide)) return NoTranslation();
  if (!::CreateDirectoryW(wide.c_str(), nullptr)) return LastError();
  return {};
}

std::error_code RemoveFile(const std::string& path) {
  std::wstring wide;
  if (!Widen(path, wide)) return NoTranslation();
  if (!::DeleteFileW(wide.c_str())) return LastError();
  return {};
}

namespace {

std::error_code Move(const std::string& from, const std::string& to, DWORD flags) {
  std::wstring wideFrom, wideTo;
  if (!Widen(from, wideFrom) || !Widen(to, wideTo)) return NoTranslation();
  // Write-through makes the call return only once the move is on disk. MOVEFILE_COPY_ALLOWED is
  // not passed, so moving a file to another volume fails instead of turning into a copy.
  if (!::MoveFileExW(wideFrom.c_str(), wideTo.c_str(), flags | MOVEFILE_WRITE_THROUGH)) return LastError();
  return {};
}

}  // namespace

std::error_code RenameReplace(const std::string& from, const std::string& to) {
  return Move(from, to, MOVEFILE_REPLACE_EXISTING);
}

// Without MOVEFILE_REPLACE_EXISTING an existing target makes the move fail
// (ERROR_ALREADY_EXISTS) and stays as it is.
std::error_code RenameNoReplace(const std::string& from, const std::string& to) { return Move(from, to, 0); }

// Links are rare on Windows and saving replaces the name itself.
std::string FinalTarget(const std::string& path) { return path; }

std::error_code CloseFile(int fd) {
  if (::_close(fd) != 0) return ErrnoError();
  return {};
}

TFile OpenForAppend(const std::string& path, std::error_code& error) {
  return TFile(OpenDescriptor(path, _O_WRONLY | _O_CREAT | _O_APPEND, error));
}

// Creates an empty file named after the target plus a dot and six random characters, such as
// "a.ini.k3XbQ9" for "a.ini". Sharing the target's folder, it can be renamed over the target
// without crossing volumes. On failure createdPath is empty and error holds the last attempt's
// reason.
TFile CreateFileBeside(const std::string& target, std::string& createdPath, std::error_code& error) {
  // The generator is shared by all calls and is not thread-safe by itself, so each draw happens
  // under this lock.
  static std::mutex lock;
  static std::mt19937_64 random{std::random_device{}() ^ ::GetCurrentProcessId() ^ ::GetTickCount64()};
  static constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = target + ".";
    {
      const std::lock_guard guard(lock);
      // sizeof counts the terminating null: 63 - 1 = 62 characters, indexes 0 to 61.
      for (int i = 0; i < 6; ++i) name += Letters[random() % (sizeof Letters - 1)];
    }
    // _O_EXCL makes the open fail if the name is taken, so an existing file is never opened or
    // overwritten.
    TFile file(OpenDescriptor(name, _O_WRONLY | _O_CREAT | _O_EXCL, error));
    if (file.IsOpen()) {
      createdPath = name;
      return file;
    }
    // Only a taken name is worth another try; a missing folder or denied access would fail the
    // same way again.
    if (error != std::errc::file_exists) break;
  }
  createdPath.clear();
  return TFile();
}

std::error_code CopyOwnerAndMode(int, const std::string&, const char*& step) {
  step = "";
  return {};
}

// The C runtime's _write takes an unsigned count: a gigabyte at a time.
std::error_code WriteAll(int fd, std::string_view bytes) {
  return shared::WriteEvery(bytes, [fd](std::string_view rest, std::size_t& written) -> std::error_code {
    const unsigned chunk = rest.size() > (1u << 30) ? (1u << 30) : static_cast<unsigned>(rest.size());
    const int n = ::_write(fd, rest.data(), chunk);
    if (n < 0) return ErrnoError();
    written = static_cast<std::size_t>(n);
    return {};
  });
}

std::error_code FlushToDisk(int fd) {
  // The handle still belongs to the descriptor and must not be closed here.
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE) return ErrnoError();
  if (!::FlushFileBuffers(handle)) return LastError();
  return {};
}

TReadResult ReadWholeFile(const std::string& path, std::uint64_t limit) {
  std::wstring wide;
  if (!Widen(path, wide)) return shared::Refused({}, TReadFault::Failed, NoTranslation());
  // Others may go on reading, writing, renaming. A folder opens only with
  // FILE_FLAG_BACKUP_SEMANTICS, so that it is told apart from a refusal. Opening
  // a pipe never waits for its server; what was opened is checked before reading.
  const THandle file(::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.IsOpen()) {
    const std::error_code error = LastError();
    if (error.value() == ERROR_FILE_NOT_FOUND || error.value() == ERROR_PATH_NOT_FOUND)
      return shared::Refused({}, TReadFault::Missing, error);
    return shared::Refused({}, TReadFault::Failed, error);
  }
  if (::GetFileType(file.Get()) != FILE_TYPE_DISK) return shared::Refused({}, TReadFault::NotRegular);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.Get(), &info)) return shared::Refused({}, TReadFault::Failed, LastError());
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return shared::Refused({}, TReadFault::Folder);
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) return shared::Refused({}, TReadFault::NotRegular);
  const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  const HANDLE handle = file.Get();
  return shared::ReadOpenFile(static_cast<std::int64_t>(size), limit,
                              [handle](char* buffer, std::size_t room, std::size_t& got) {
                                DWORD n = 0;
                                if (!::ReadFile(handle, buffer, static_cast<DWORD>(room), &n, nullptr))
                                  return LastError();
                                got = n;
                                return std::error_code();
                              });
}

// Opening truncates the file, so a failed write leaves it short, with the old contents gone.
std::error_code WriteWholeFile(const std::string& path, std::string_view bytes) {
  std::error_code error;
  TFile file(OpenDescriptor(path, _O_WRONLY | _O_CREAT | _O_TRUNC, error));
  if (!file.IsOpen()) return error;
  if ((error = WriteAll(file.Descriptor(), bytes))) return error;
  // Closed explicitly so that an error from the close reaches the caller.
  return file.Close();
}

std::string ReadFileHead(const std::string& path, std::size_t count) {
  std::wstring wide;
  if (!Widen(path, wide)) return {};
  const THandle file(::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file.IsOpen() || ::GetFileType(file.Get()) != FILE_TYPE_DISK) return {};
  std::string bytes(count, '\0');
  std::size_t have = 0;
  while (have < count) {
    DWORD got = 0;
    if (!::ReadFile(file.Get(), bytes.data() + have, static_cast<DWORD>(count - have), &got, nullptr) || got == 0)
      break;
    have += got;
  }
  bytes.resize(have);
  return bytes;
}

}  // namespace mmszolt::platform
