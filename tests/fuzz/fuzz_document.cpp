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

  // Every line ends with CR LF, no CR or LF stands alone, and the stored form
  // is its own stored form.
  const std::string stored = mmszolt::send::StoredForm(document);
  if (stored.size() < 2 || stored.compare(stored.size() - 2, 2, "\r\n") != 0) std::abort();
  for (std::size_t i = 0; i < stored.size(); ++i) {
    if (stored[i] == '\r' && (i + 1 == stored.size() || stored[i + 1] != '\n')) std::abort();
    if (stored[i] == '\n' && (i == 0 || stored[i - 1] != '\r')) std::abort();
  }
  if (mmszolt::send::StoredForm(stored) != stored) std::abort();
  return 0;
}
