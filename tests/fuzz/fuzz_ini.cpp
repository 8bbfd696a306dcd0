// The INI reader over arbitrary file bytes: reading never throws and gives the
// file back byte for byte; a written value reads back and leaves the other
// sections' values alone; the channel store loads any file without throwing.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/text.h"
#include "config/config.h"
#include "config/ini.h"

namespace {

// One file per fuzzer process, rewritten for every input; on tmpfs when there
// is one, where the writer's fsync costs nothing.
const std::string& FilePath() {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    std::string base = dir != nullptr && *dir != '\0' ? dir : "/tmp";
    if (dir == nullptr && ::access("/dev/shm", W_OK) == 0) base = "/dev/shm";
    return base + "/fuzz_ini_" + std::to_string(::getpid()) + ".ini";
  }();
  static const bool removed = std::atexit([] { ::unlink(path.c_str()); }) == 0;
  (void)removed;
  return path;
}

void WriteFile(std::string_view bytes) {
  std::FILE* file = std::fopen(FilePath().c_str(), "wb");
  if (file == nullptr) std::abort();
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) std::abort();
  if (std::fclose(file) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using mmszolt::config::TIniFile;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  WriteFile(bytes);

  TIniFile ini(FilePath());
  ini.Read();
  if (ini.Text() != bytes) std::abort();

  // A lone CR is an ordinary byte of its line; only LF ends one.
  const auto sections = ini.ReadSections();
  // Values of every section but the one written, before the write.
  std::vector<std::optional<std::string>> before;
  for (const std::string& s : sections) {
    before.push_back(ini.ReadValue(s, "ConnStr"));
    const std::optional<std::string> value = ini.ReadValue(s, "PipeNO");
    if (value && (value->find('\n') != std::string::npos || value->size() > size)) std::abort();
  }

  ini.WriteString("PipeSet1", "ConnStr", "Provider=SQLite;Data Source=a b");
  if (ini.ReadValue("pipeset1", "connstr") != std::optional<std::string>("Provider=SQLite;Data Source=a b")) {
    std::abort();
  }
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (mmszolt::SameText(sections[i], "PipeSet1")) continue;
    if (ini.ReadValue(sections[i], "ConnStr") != before[i]) std::abort();
  }

  // What was written reads the same from the file.
  const std::string written = ini.Text();
  ini.UpdateFile();
  TIniFile again(FilePath());
  again.Read();
  if (again.Text() != written) std::abort();

  WriteFile(bytes);
  mmszolt::config::TMMSZOLTConfig config(FilePath());
  for (std::size_t i = 0; i < config.Pipes.Count(); ++i) {
    const mmszolt::config::TMMSZOLTSetItem* item = config.Pipes.GetItem(i);
    if (config.Pipes.FindByPipeNO(item->PipeNO) == nullptr) std::abort();
    if (config.Snapshot(item->PipeNO) == nullptr) std::abort();
  }
  return 0;
}
