// What differs between the operating systems the plug-in and the host run on:
// files and folders, the program's folders, local time, loading a module, the
// host's name and address, and the GBK<->UTF-8 conversion. One implementation
// per system: platform/posix/ (Linux) and platform/win32/ (Windows, mingw-w64),
// with the rules both follow alike kept once in platform/shared.cpp.
// Nothing outside src/platform/ includes an operating system's header.
//
// Paths. Every path given to this interface is spelled as the file system
// spells names ("native"): on POSIX the bytes as they are, on Windows UTF-8,
// handed to the wide-character API (the C runtime's narrow functions would read
// them in the ANSI code page). The system's own texts are GBK: FileSystemPath
// (common/filepath.h) turns a GBK path into a native one, through the locale's
// encoding on POSIX and through code page 936 on Windows.
//
// Files are always opened in binary mode: bytes pass unchanged (the Windows
// C runtime's text mode would end a read at a 0x1A byte and change line ends).
// Errors come as std::error_code: errno values in the generic category, Win32
// error codes in the system category; message() gives the system's own text.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace mmszolt::platform {

#ifdef _WIN32
inline constexpr char PathSeparator = '\\';
inline constexpr const char* SharedLibrarySuffix = ".dll";
#else
inline constexpr char PathSeparator = '/';
inline constexpr const char* SharedLibrarySuffix = ".so";
#endif

// ---- the program's folders (native, without a trailing separator; "." when unknown)

// The folder of the running executable (the host's, not the plug-in's).
std::string ExecutableDir();
// The folder of the module that holds this code: the plug-in's library when it
// is linked into one, else the executable's.
std::string ModuleDir();

// ---- text

// The encoding native names are in: the locale's codeset on POSIX (UTF-8 when
// the locale names no more than ASCII), UTF-8 on Windows.
const std::string& FileSystemCodeset();
// A whole GBK text in the file system's encoding, or none when a byte is no GBK
// text or a character has no spelling there: a name is never guessed.
std::optional<std::string> GbkToFileSystem(std::string_view gbk);
// GBK (code page 936) <-> UTF-8 for a person to read: what the target cannot
// hold, and bytes that are no text of the source, become '?'.
std::string GbkToUtf8(std::string_view gbk);
std::string Utf8ToGbk(std::string_view utf8);

// ---- files and folders

// Something is there by that name (a link counts by what it points to).
bool Exists(const std::string& path);
bool IsFolder(const std::string& path);
// Nothing at all has that name (an unreadable folder on the way is no answer).
bool IsMissing(const std::string& path);
// Makes the last level of a folder; its parent must exist (0755 on POSIX).
std::error_code MakeFolder(const std::string& path);
// Removes a file; the error when it could not.
std::error_code RemoveFile(const std::string& path);
// Renames, replacing a file of the target name (POSIX rename; Windows
// MoveFileExW with MOVEFILE_REPLACE_EXISTING, where the C runtime's rename
// refuses an existing target).
std::error_code RenameReplace(const std::string& from, const std::string& to);
// Renames only when nothing has the target name; an existing target is never
// touched (renameat2 RENAME_NOREPLACE, link where the file system lacks it;
// MoveFileExW without MOVEFILE_REPLACE_EXISTING).
std::error_code RenameNoReplace(const std::string& from, const std::string& to);
// The file a path finally names: a symbolic link's last target (so that saving
// through a link updates its file and keeps the link), else the path itself.
std::string FinalTarget(const std::string& path);

// An open file descriptor (a C runtime descriptor on Windows), closed when the
// object goes.
class TFile {
 public:
  TFile() = default;
  explicit TFile(int fd) : Fd(fd) {}
  ~TFile() { Close(); }
  TFile(TFile&& other) noexcept : Fd(other.Release()) {}
  TFile& operator=(TFile&& other) noexcept;
  TFile(const TFile&) = delete;
  TFile& operator=(const TFile&) = delete;

  bool IsOpen() const { return Fd >= 0; }
  int Descriptor() const { return Fd; }
  // Gives the descriptor up; the caller closes it (CloseFile).
  int Release() {
    const int fd = Fd;
    Fd = -1;
    return fd;
  }
  // Closes now; the error of the close, which may be the last word on a write.
  std::error_code Close();

 private:
  int Fd = -1;
};

std::error_code CloseFile(int fd);

// Opens for appending, creating a missing file (0644 on POSIX; on Windows the
// folder's inherited rights). Readers and writers of other processes may share it.
TFile OpenForAppend(const std::string& path, std::error_code& error);

// A new, empty file beside a target: the target's name with a unique suffix.
// Owner-only (0600) on POSIX; on Windows it takes the folder's inherited rights
// (there are no mode bits; the folder's access list decides who reads it).
TFile CreateFileBeside(const std::string& target, std::string& createdPath, std::error_code& error);

// Gives the file of fd the owner and the permission bits of the file at path,
// when that exists (POSIX: only root may give a file away, anyone else keeps it
// their own). On Windows there is nothing to copy: the replaced file's access
// list goes with it and the new one keeps what the folder gives. step names
// what failed ("stat", "chown", "chmod").
std::error_code CopyOwnerAndMode(int fd, const std::string& path, const char*& step);

// Writes every byte, going on after interruptions.
std::error_code WriteAll(int fd, std::string_view bytes);
// Writes the file's data through to the disk (fsync; FlushFileBuffers).
std::error_code FlushToDisk(int fd);

// Why a whole-file read gave no bytes.
enum class TReadFault {
  None,
  Missing,       // no such file (or a folder on the way is none)
  DanglingLink,  // a symbolic link to nothing
  Folder,
  NotRegular,  // a FIFO, a device, a socket
  TooLarge,
  Failed,  // open or read refused: Error says why
};

struct TReadResult {
  TReadFault Fault = TReadFault::None;
  std::error_code Error;   // for Missing, DanglingLink and Failed
  std::int64_t Size = -1;  // the size the file had when it was opened (-1 unknown)
  std::string Bytes;
};

// Reads a whole regular file of at most limit bytes. It never blocks on what
// the name points to (a FIFO without a writer is refused, not waited for), looks
// at what it opened before reading, and never reads more than limit + 1 bytes
// (a file that grows while it is read is refused all the same).
TReadResult ReadWholeFile(const std::string& path, std::uint64_t limit);

// The first bytes of a regular file, at most count of them; empty when it
// cannot be read.
std::string ReadFileHead(const std::string& path, std::size_t count);

// Writes a whole file, replacing its contents (for tests and tools).
std::error_code WriteWholeFile(const std::string& path, std::string_view bytes);

// ---- time

// The broken-down local time of t (localtime_r; localtime_s).
std::tm LocalTime(std::time_t t);

// ---- modules

// A loaded module (shared library, DLL), or null with the loader's reason.
void* LoadModule(const std::string& path, std::string& error);
void* ModuleSymbol(void* module, const char* name);
void UnloadModule(void* module);

// Whether unloading the plug-in may stop and join the threads it started. On
// POSIX it may: dlclose runs the library's destructors outside any lock that
// an ending thread needs. On Windows it may not: FreeLibrary runs them under
// the loader lock, which every ending thread takes too, so a join there never
// returns; the threads' code must instead stay mapped (TModuleHold).
#ifdef _WIN32
inline constexpr bool UnloadJoinsThreads = false;
#else
inline constexpr bool UnloadJoinsThreads = true;
#endif

// A reference on the module that holds this code, taken while threads that it
// started run, so that an unload by the host leaves the module mapped under
// them; given back when the object goes. Nothing on POSIX (see
// UnloadJoinsThreads). Throws std::system_error when the reference cannot be
// taken.
class TModuleHold {
 public:
  TModuleHold();
  ~TModuleHold();
  TModuleHold(const TModuleHold&) = delete;
  TModuleHold& operator=(const TModuleHold&) = delete;

  // Forgets the reference without giving it back: for the process's end,
  // when the module is unmapped anyway and the loader must not be called.
  void Abandon() { Handle = nullptr; }

 private:
  void* Handle = nullptr;
};

// ---- programs

// Runs the program at path with the arguments (native texts, passed as they
// are, no shell between) and waits for it to end. Its exit code, or 128 plus
// the signal that ended it on POSIX; -1 with error set when it could not start.
int RunProgram(const std::string& path, const std::vector<std::string>& arguments, std::error_code& error);

// ---- network

// The first IPv4 address of this computer's host name, dotted ("" when none).
// On Windows the socket library is started once, on first use, from any thread.
std::string LocalIPv4Address();

}  // namespace mmszolt::platform
