// Files for tests: a temporary folder that goes away with its contents,
// and whole files written, read and listed, as bytes or as text.

#ifndef TIFF2VOR_TESTS_COMMON_TESTFILES_H_
#define TIFF2VOR_TESTS_COMMON_TESTFILES_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testfiles {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// A fresh folder under the system's temporary folder, removed with its
// contents at the end of the scope (also when a test took its own
// permissions away). Its path is short enough to serve as a
// product folder (ZV): the setup's name fields hold 39 characters.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

// A fresh temporary folder that is the current folder while it lives; the
// folder current before is given back (the memory manager keeps its swap
// file in the current folder).
class ScratchDir : public TempDir {
 public:
  ScratchDir();
  ~ScratchDir();

 private:
  fs::path home_;
};

// Throws std::runtime_error when the file cannot be written.
void WriteFile(const fs::path& path, const Bytes& bytes);
// The whole file; empty when it cannot be read.
Bytes ReadFile(const fs::path& path);
void WriteText(const fs::path& path, const std::string& text);
std::string ReadText(const fs::path& path);
// Names of the entries of a folder, sorted (none when it does not exist).
std::vector<std::string> List(const fs::path& dir);
// Every entry below dir, as paths relative to it, sorted.
std::vector<std::string> Tree(const fs::path& dir);

}  // namespace testfiles

#endif  // TIFF2VOR_TESTS_COMMON_TESTFILES_H_
