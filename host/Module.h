// Module Module: a library loaded while the program runs (dlopen), for
// code that only some inputs need and that would slow every start if the
// program were linked with it. A module is looked for in the folders its
// caller names, in turn: beside the program (a build tree), below it (an
// installed tree wherever it was unpacked), then where it is installed.
//
// Failures: false (or nullptr) with the loader's reason in error, one line.

#ifndef TIFF2VOR_HOST_MODULE_H_
#define TIFF2VOR_HOST_MODULE_H_

#include <filesystem>
#include <string>
#include <vector>

namespace host {

class Module {
 public:
  Module() = default;
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  // Loads the file name (no folder) from the first of folders that holds
  // it; a relative folder is taken from the program's own folder (""
  // is that folder itself). Loaded already: true.
  bool Load(const std::string& name, const std::vector<std::filesystem::path>& folders,
            std::string& error);
  // The same with the program's own folder first, then installed.
  bool Load(const std::string& name, const std::filesystem::path& installed, std::string& error) {
    return Load(name, std::vector<std::filesystem::path>{"", installed}, error);
  }
  bool Loaded() const { return handle_ != nullptr; }
  // The address of symbol in the loaded module; nullptr with error set.
  void* Find(const char* symbol, std::string& error) const;

 private:
  void* handle_ = nullptr;
};

// The folder of the running program's file; empty when it cannot be told.
std::filesystem::path ProgramFolder();

}  // namespace host

#endif  // TIFF2VOR_HOST_MODULE_H_
