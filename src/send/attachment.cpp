/*
 * Loads an attachment whole through the platform layer and turns each kind of read fault into one
 * exception form that names the file.
 */
#include "send/attachment.h"

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "common/filepath.h"
#include "mmszolt/format.h"
#include "platform/platform.h"

namespace mmszolt::send {
namespace {

[[noreturn]] void ThrowFileError(const std::string& path, const std::string& reason) {
  throw std::runtime_error(Format("Cannot open file \"%s\". %s", path.c_str(), reason.c_str()));
}

[[noreturn]] void ThrowTooLarge(const std::string& path, std::uint64_t limit) {
  ThrowFileError(path, Format("The file is larger than the attachment limit of %llu bytes.",
                              static_cast<unsigned long long>(limit)));
}

}  // namespace

std::string ReadAttachmentFile(const std::string& path, std::uint64_t limit) {
  // The path is GBK text from the message; errors name it as the message has it.
  platform::TReadResult file = platform::ReadWholeFile(FileSystemPath(path), limit);
  using platform::TReadFault;
  // The throwing helpers are noreturn, so the cases that call them cannot fall through to the
  // next.
  switch (file.Fault) {
    case TReadFault::None:
      // A member of a local object is not moved implicitly on return; without std::move the whole
      // file would be copied.
      return std::move(file.Bytes);
    case TReadFault::Folder:
      ThrowFileError(path, std::generic_category().message(EISDIR));
    case TReadFault::NotRegular:
      ThrowFileError(path, "Not a regular file.");
    case TReadFault::TooLarge:
      ThrowTooLarge(path, limit);
    // These three faults share the exit below, which reports the error carried in the read result.
    case TReadFault::Missing:
    case TReadFault::DanglingLink:
    case TReadFault::Failed:
      break;
  }
  ThrowFileError(path, file.Error.message());
}

}  // namespace mmszolt::send
