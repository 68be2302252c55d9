/*
 * Makes and removes the folders that tests work in, and writes, reads and lists files. The text
 * functions go through the byte ones, so line ends arrive unchanged. A folder that cannot be made
 * or a file that cannot be written throws, while a path that cannot be opened for reading or
 * listing gives an empty result.
 */
#include "tests/common/TestFiles.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace testfiles {

TempDir::TempDir() {
  std::random_device seed;
  std::mt19937_64 r(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[16];
    // 24 random bits give six hex digits, so "t2v-", the digits and the end mark take 11 of the 16
    // characters.
    std::snprintf(name, sizeof name, "t2v-%06x", static_cast<unsigned>(r() & 0xFFFFFF));
    fs::path p = fs::temp_directory_path() / name;
    std::error_code ec;
    // False also when the name exists already, so a folder of another process is never taken over;
    // the next random name is tried.
    if (fs::create_directory(p, ec)) {
      path_ = p;
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

ScratchDir::ScratchDir() : home_(fs::current_path()) { fs::current_path(path()); }

// Runs before the base's destructor, so the process has left the folder by the time it is removed.
ScratchDir::~ScratchDir() {
  std::error_code ignored;
  fs::current_path(home_, ignored);
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path.string());
}

Bytes ReadFile(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void WriteText(const fs::path& path, const std::string& text) {
  WriteFile(path, Bytes(text.begin(), text.end()));
}

std::string ReadText(const fs::path& path) {
  const Bytes b = ReadFile(path);
  return std::string(b.begin(), b.end());
}

std::vector<std::string> List(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> Tree(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(fs::relative(it->path(), dir).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace testfiles
