/*
 * Prepares the surroundings of a fuzz target and judges its runs. A target enters its work folder
 * first, because RunProgram looks for SWAPFILE by relative name. One that needs the setup then
 * makes a product folder and passes it to UseProductDir before the first run. Errors that are
 * detected end in Fail, which aborts, so callers get no error results to test.
 */
#include "fuzz/FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

#include "platform/Platform.h"
#include "system/System.h"

namespace fuzz {

void Fail(const std::string& reason) {
  std::fprintf(stderr, "\nFUZZ FAILURE: %s\n", reason.c_str());
  std::fflush(stderr);
  std::abort();
}

fs::path EnterWorkFolder(const std::string& tag) {
  std::random_device seed;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path p =
        fs::temp_directory_path() /
        ("tiff2vor-fuzz-" + tag + "-" + std::to_string(seed()) + std::to_string(seed()));
    std::error_code ec;
    // True only when this call made the folder; a name already taken leads to another try.
    if (fs::create_directory(p, ec)) {
      fs::current_path(p);
      return p;
    }
  }
  Fail("cannot make a working folder");
}

void WriteFile(const fs::path& path, const uint8_t* data, size_t size) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!f) Fail("cannot write " + path.string());
}

// A file that cannot be opened gives an empty result, not a failure.
Bytes ReadFile(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

namespace {
// Kept at file level so that the pointers given to the platform outlive UseProductDir. The second
// pointer stays null.
std::string zvEntry;
const char* environment[2] = {nullptr, nullptr};
}  // namespace

void UseProductDir(const fs::path& dir) {
  zvEntry = "ZV=" + dir.string();
  environment[0] = zvEntry.c_str();
  platform::SetEnvironmentBlock(environment);
}

int RunProgram(const std::vector<std::string>& args, void (*body)()) {
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  const int code = System::Run(static_cast<int>(argv.size()), argv.data(), body);
  if (code != 0 && code != 1) Fail("exit code " + std::to_string(code));
  std::error_code ec;
  Require(!fs::exists("SWAPFILE", ec), "SWAPFILE left behind");
  return code;
}

fs::path MakeShortFolder() {
  std::random_device seed;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    // At most eight characters, "zv" and up to six digits. PrefixProductDir allows 39 in all, so
    // "\Install.DB" leaves 28 for the whole folder path.
    const fs::path p = fs::temp_directory_path() / ("zv" + std::to_string(seed() % 1000000));
    std::error_code ec;
    if (fs::create_directory(p, ec)) return p;
  }
  Fail("cannot make a product folder");
}

fs::path MakeProductDir() {
  const fs::path dir = MakeShortFolder();
#ifndef VORSETUP_EXE
  Fail("built without the setup tool");
#else
  const std::string command =
      std::string("'") + VORSETUP_EXE + "' create '" + dir.string() + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) Fail("vorsetup create failed: " + command);
  return dir;
#endif
}

}  // namespace fuzz
