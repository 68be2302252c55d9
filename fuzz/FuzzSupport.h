// Helpers shared by the fuzz targets: a private working folder, whole files,
// a run of a program body through System::Run with its outcome judged, and
// a hard failure that libFuzzer records as a crash with its input.

#ifndef TIFF2VOR_FUZZ_FUZZSUPPORT_H_
#define TIFF2VOR_FUZZ_FUZZSUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace fuzz {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Prints the reason and aborts: the input at hand is saved as a crash.
[[noreturn]] void Fail(const std::string& reason);
inline void Require(bool condition, const char* reason) {
  if (!condition) Fail(reason);
}

// A fresh folder under the system's temporary folder, made the current
// folder (where SWAPFILE goes) for the whole fuzzing process.
fs::path EnterWorkFolder(const std::string& tag);

void WriteFile(const fs::path& path, const uint8_t* data, size_t size);
Bytes ReadFile(const fs::path& path);

// Sets the environment block of the program to ZV=dir.
void UseProductDir(const fs::path& dir);

// Runs body as the program with these arguments and checks what every run
// must end in: exit code 0 or 1, and no SWAPFILE left in the current folder.
// Returns the exit code.
int RunProgram(const std::vector<std::string>& args, void (*body)());

// A new, empty folder with a short name under the system's temporary folder:
// the setup keeps its file names in 40-character fields, so ZV must be short.
fs::path MakeShortFolder();

// Makes a product folder (Install.DB and TEMP) with the setup tool in a
// short folder; the path of the tool comes from the build.
fs::path MakeProductDir();

}  // namespace fuzz

#endif  // TIFF2VOR_FUZZ_FUZZSUPPORT_H_
