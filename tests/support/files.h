// Files for tests: a temporary directory removed with all it holds, and whole
// files read and written as bytes.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>

namespace mmszolt::test {

// A fresh directory under the system's temporary directory, removed with all
// it holds when the object goes.
class TTempDir {
 public:
  TTempDir() {
#ifdef _WIN32
    // No mkdtemp in the Windows C runtime: a random name, taken only when no
    // folder of that name exists yet (create_directory makes it or says false).
    std::random_device random;
    for (int attempt = 0; attempt < 100 && Dir.empty(); ++attempt) {
      const auto dir = std::filesystem::temp_directory_path() / ("mmszolt-test-" + std::to_string(random()));
      if (std::filesystem::create_directory(dir)) Dir = dir.string();
    }
    if (Dir.empty()) throw std::runtime_error("test support: no temporary folder");
#else
    std::string pattern = (std::filesystem::temp_directory_path() / "mmszolt-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("test support: mkdtemp failed");
    Dir = pattern;
#endif
  }
  ~TTempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(Dir, ignored);
  }
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  const std::string& Path() const { return Dir; }
  // The same as a path, for composing with /.
  std::filesystem::path FsPath() const { return Dir; }
  // Path() + "/" + name.
  std::string File(const std::string& name) const { return Dir + "/" + name; }

 private:
  std::string Dir;
};

// The whole file; empty when it cannot be read.
inline std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the file with the bytes; throws when it cannot.
inline void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  out.close();
  if (!out) throw std::runtime_error("test support: cannot write " + path.string());
}

}  // namespace mmszolt::test
