// The parts of platform.h that are the same on every system (shared.h), and
// the open file's own moves, built on the system's CloseFile.
#include "platform/shared.h"

namespace mmszolt::platform {

TFile& TFile::operator=(TFile&& other) noexcept {
  if (this != &other) {
    Close();
    Fd = other.Release();
  }
  return *this;
}

std::error_code TFile::Close() {
  if (Fd < 0) return {};
  return CloseFile(Release());
}

namespace shared {

TReadResult Refused(TReadResult result, TReadFault fault, std::error_code error) {
  result.Fault = fault;
  result.Error = error;
  result.Bytes.clear();
  return result;
}

TReadResult ReadOpenFile(std::int64_t size, std::uint64_t limit, const TReadSome& readSome) {
  TReadResult result;
  result.Size = size;
  if (size < 0 || static_cast<std::uint64_t>(size) > limit) return Refused(std::move(result), TReadFault::TooLarge);
  result.Bytes.reserve(static_cast<std::size_t>(size));
  char buffer[65536];
  for (;;) {
    // One byte more than the limit tells a file that grew while it was read.
    const std::uint64_t left = limit - result.Bytes.size();
    const std::size_t room = left < sizeof buffer ? static_cast<std::size_t>(left + 1) : sizeof buffer;
    std::size_t got = 0;
    if (const std::error_code error = readSome(buffer, room, got))
      return Refused(std::move(result), TReadFault::Failed, error);
    if (got == 0) break;
    result.Bytes.append(buffer, got);
    if (result.Bytes.size() > limit) return Refused(std::move(result), TReadFault::TooLarge);
  }
  return result;
}

std::error_code WriteEvery(std::string_view bytes, const TWriteSome& writeSome) {
  while (!bytes.empty()) {
    std::size_t written = 0;
    if (const std::error_code error = writeSome(bytes, written)) return error;
    if (written == 0) return std::make_error_code(std::errc::io_error);
    bytes.remove_prefix(written);
  }
  return {};
}

}  // namespace shared

}  // namespace mmszolt::platform
