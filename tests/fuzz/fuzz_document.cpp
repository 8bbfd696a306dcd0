// The content document builder over arbitrary attachment entries (NUL-separated
// in the input): never throws, always a whole document, and its stored form is
// stable under a second split.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "send/document.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> entries;
  std::size_t start = 0;
  while (start <= input.size() && !input.empty()) {
    const std::size_t end = input.find('\0', start);
    entries.emplace_back(input.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }

  const std::string document = mmszolt::send::BuildContentDocument("1234567890", entries);
  constexpr std::string_view Head = "<MMSContent>\r\n<SerialNo>1234567890</SerialNo>\r\n";
  constexpr std::string_view End = "</MMSContent>";
  if (document.compare(0, Head.size(), Head) != 0) std::abort();
  if (document.size() < End.size() || document.compare(document.size() - End.size(), End.size(), End) != 0) {
    std::abort();
  }

  const std::vector<std::string> lines = mmszolt::send::SplitLines(document);
  const std::string stored = mmszolt::send::JoinLines(lines);
  if (stored.size() < 2 || stored.compare(stored.size() - 2, 2, "\r\n") != 0) std::abort();
  if (mmszolt::send::SplitLines(stored) != lines) std::abort();
  if (mmszolt::send::StoredForm(document) != stored) std::abort();
  for (const std::string& line : lines) {
    if (line.find_first_of("\r\n") != std::string::npos) std::abort();
  }
  return 0;
}
