#include "send/attachment.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "common/filepath.h"
#include "mmszolt/format.h"

namespace mmszolt::send {
namespace {

class TFileHandle {
 public:
  explicit TFileHandle(int fd) : Fd(fd) {}
  ~TFileHandle() {
    if (Fd >= 0) ::close(Fd);
  }
  TFileHandle(const TFileHandle&) = delete;
  TFileHandle& operator=(const TFileHandle&) = delete;
  int Get() const { return Fd; }

 private:
  int Fd;
};

[[noreturn]] void ThrowFileError(const std::string& path, const std::string& reason) {
  throw std::runtime_error(Format("Cannot open file \"%s\". %s", path.c_str(), reason.c_str()));
}

[[noreturn]] void ThrowFileError(const std::string& path, int error) {
  ThrowFileError(path, std::generic_category().message(error));
}

[[noreturn]] void ThrowTooLarge(const std::string& path, std::uint64_t limit) {
  ThrowFileError(path, Format("The file is larger than the attachment limit of %llu bytes.",
                              static_cast<unsigned long long>(limit)));
}

}  // namespace

std::string ReadAttachmentFile(const std::string& path, std::uint64_t limit) {
  // O_NONBLOCK: opening a FIFO without a writer would otherwise wait for one
  // for ever. What the descriptor names is checked before anything is read.
  // The path is GBK text from the message; errors name it as the message has it.
  const TFileHandle file(::open(FileSystemPath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.Get() < 0) ThrowFileError(path, errno);
  struct stat info {};
  if (::fstat(file.Get(), &info) != 0) ThrowFileError(path, errno);
  if (S_ISDIR(info.st_mode)) ThrowFileError(path, EISDIR);
  if (!S_ISREG(info.st_mode)) ThrowFileError(path, "Not a regular file.");
  if (info.st_size < 0 || static_cast<std::uint64_t>(info.st_size) > limit) ThrowTooLarge(path, limit);
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    // A file that grows while it is read is still cut off at the limit.
    const std::uint64_t room = limit - bytes.size() + 1;
    const ssize_t got =
        ::read(file.Get(), buffer, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, room)));
    if (got < 0) {
      if (errno == EINTR) continue;
      ThrowFileError(path, errno);
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
    if (bytes.size() > limit) ThrowTooLarge(path, limit);
  }
  return bytes;
}

}  // namespace mmszolt::send
