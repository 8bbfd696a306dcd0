// Files and folders on POSIX.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "platform/platform.h"
#include "platform/shared.h"

namespace mmszolt::platform {

namespace {

// Call it straight after the failed call, before another one can overwrite errno.
std::error_code LastError() { return {errno, std::generic_category()}; }

}  // namespace

bool Exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

bool IsFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Not the opposite of Exists: a path behind a folder without search permission fails with EACCES,
// and both return false.
bool IsMissing(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) != 0 && errno == ENOENT;
}

std::error_code MakeFolder(const std::string& path) {
  // The process's umask can take bits away from 0755. A folder that is already there gives EEXIST.
  if (::mkdir(path.c_str(), 0755) != 0) return LastError();
  return {};
}

std::error_code RemoveFile(const std::string& path) {
  // Given a symbolic link, unlink removes the link and leaves its target alone.
  if (::unlink(path.c_str()) != 0) return LastError();
  return {};
}

std::error_code RenameReplace(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return LastError();
  return {};
}

std::error_code RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  // Only these two codes lead to the fallback, as they can mean that the kernel or file system
  // lacks the flag. EEXIST and the rest are final answers.
  if (errno != EINVAL && errno != ENOSYS) return LastError();
  // File systems without RENAME_NOREPLACE: link fails on an existing name.
  if (::link(from.c_str(), to.c_str()) != 0) return LastError();
  ::unlink(from.c_str());
  return {};
}

std::string FinalTarget(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_symlink(path, error)) return path;
  // canonical follows the whole chain of links but needs an existing target, so a dangling link
  // comes back as the path given.
  const std::filesystem::path target = std::filesystem::canonical(path, error);
  return error ? path : target.string();
}

std::error_code CloseFile(int fd) {
  if (::close(fd) != 0) return LastError();
  return {};
}

TFile OpenForAppend(const std::string& path, std::error_code& error) {
  // O_APPEND moves each write to the current end, even when other processes append too. O_CLOEXEC
  // keeps the descriptor out of programs started by RunProgram.
  TFile file(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  error = file.IsOpen() ? std::error_code() : LastError();
  return file;
}

TFile CreateFileBeside(const std::string& target, std::string& createdPath, std::error_code& error) {
  // mkstemp needs the six X and overwrites them in place, so "a.txt" may become "a.txt.k3Zq9B".
  // Being in the target's folder, the file can later be renamed over it; the caller renames or
  // removes it.
  createdPath = target + ".XXXXXX";
  TFile file(::mkstemp(createdPath.data()));  // mode 0600
  error = file.IsOpen() ? std::error_code() : LastError();
  if (!file.IsOpen()) createdPath.clear();
  return file;
}

std::error_code CopyOwnerAndMode(int fd, const std::string& path, const char*& step) {
  struct stat old {};
  if (::stat(path.c_str(), &old) != 0) {
    step = "stat";
    // No file at path means nothing to copy, which is success. step is set even then, so read it
    // only together with an error.
    return errno == ENOENT ? std::error_code() : LastError();
  }
  // Only root may give the file away; anyone else keeps it as their own.
  if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) && ::fchown(fd, old.st_uid, old.st_gid) != 0 &&
      errno != EPERM) {
    step = "chown";
    return LastError();
  }
  // Comes after fchown, which may clear the set-user and set-group bits. The mask drops the file
  // type: 0100644 becomes 0644.
  if (::fchmod(fd, old.st_mode & 07777) != 0) {
    step = "chmod";
    return LastError();
  }
  return {};
}

std::error_code WriteAll(int fd, std::string_view bytes) {
  return shared::WriteEvery(bytes, [fd](std::string_view rest, std::size_t& written) -> std::error_code {
    for (;;) {
      const ssize_t n = ::write(fd, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return LastError();
      written = static_cast<std::size_t>(n);
      return {};
    }
  });
}

std::error_code FlushToDisk(int fd) {
  if (::fsync(fd) != 0) return LastError();
  return {};
}

TReadResult ReadWholeFile(const std::string& path, std::uint64_t limit) {
  // O_NONBLOCK: opening a FIFO without a writer would otherwise wait for one
  // for ever. What the descriptor names is checked before anything is read.
  const TFile file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!file.IsOpen()) {
    const std::error_code error = LastError();
    if (error.value() == ENOENT || error.value() == ENOTDIR) {
      struct stat link {};
      // A dangling link is a mistake rather than a missing file.
      if (error.value() == ENOENT && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
        return shared::Refused({}, TReadFault::DanglingLink, error);
      return shared::Refused({}, TReadFault::Missing, error);
    }
    return shared::Refused({}, TReadFault::Failed, error);
  }
  struct stat info {};
  if (::fstat(file.Descriptor(), &info) != 0) return shared::Refused({}, TReadFault::Failed, LastError());
  if (S_ISDIR(info.st_mode)) return shared::Refused({}, TReadFault::Folder);
  if (!S_ISREG(info.st_mode)) return shared::Refused({}, TReadFault::NotRegular);
  const int fd = file.Descriptor();
  return shared::ReadOpenFile(info.st_size, limit, [fd](char* buffer, std::size_t room, std::size_t& got) {
    for (;;) {
      const ssize_t n = ::read(fd, buffer, room);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return LastError();
      got = static_cast<std::size_t>(n);
      return std::error_code();
    }
  });
}

std::error_code WriteWholeFile(const std::string& path, std::string_view bytes) {
  TFile file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!file.IsOpen()) return LastError();
  // The old contents are gone since O_TRUNC, so an error here leaves the file cut short.
  if (const std::error_code error = WriteAll(file.Descriptor(), bytes)) return error;
  // Closed by hand because the destructor would lose an error that shows up only at the close.
  return file.Close();
}

std::string ReadFileHead(const std::string& path, std::size_t count) {
  const TFile file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat info {};
  if (!file.IsOpen() || ::fstat(file.Descriptor(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  std::string bytes(count, '\0');
  std::size_t have = 0;
  while (have < count) {
    const ssize_t got = ::read(file.Descriptor(), bytes.data() + have, count - have);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    have += static_cast<std::size_t>(got);
  }
  bytes.resize(have);
  return bytes;
}

}  // namespace mmszolt::platform
