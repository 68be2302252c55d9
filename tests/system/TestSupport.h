// Helpers of the system tests: a fresh temporary directory per test, whole
// files as strings, and a program run through the shell with its standard
// output, standard error and exit code caught in files.

#ifndef TIFF2VOR_TESTS_SYSTEM_TESTSUPPORT_H_
#define TIFF2VOR_TESTS_SYSTEM_TESTSUPPORT_H_

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace systemtest {

class TempDir {
 public:
  TempDir() {
    std::random_device seed;
    for (;;) {
      path_ = std::filesystem::temp_directory_path() /
              ("system_test_" + std::to_string(seed()) + "_" + std::to_string(seed()));
      if (std::filesystem::create_directory(path_)) break;
    }
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The directory with a trailing '/', then name.
  std::string operator/(const std::string& name) const { return path_.string() + "/" + name; }

 private:
  std::filesystem::path path_;
};

inline std::string ReadAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

struct Outcome {
  int exitCode;
  std::string out;
  std::string err;
};

// Runs a shell command in dir with stdout to out, stderr to err; the
// command may be a pipeline of its own as long as it leaves $? set.
inline Outcome RunShell(const TempDir& dir, const std::string& command) {
  std::string script =
      "cd '" + dir.path().string() + "' && { " + command + "; } >out 2>err </dev/null; echo $? >rc";
  int rc = std::system(script.c_str());
  Outcome o{-1, ReadAll(dir.path() / "out"), ReadAll(dir.path() / "err")};
  if (rc == 0) o.exitCode = std::atoi(ReadAll(dir.path() / "rc").c_str());
  return o;
}

}  // namespace systemtest

#endif  // TIFF2VOR_TESTS_SYSTEM_TESTSUPPORT_H_
