/*
 * Finds a shared library in a list of folders, loads it and looks up its symbols. Load must
 * succeed before Find can return an address, and the destructor unloads the library, so addresses
 * from Find must not outlive the Module.
 */
#include "host/Module.h"

#include <dlfcn.h>

#include <system_error>

namespace host {

namespace fs = std::filesystem;

Module::~Module() {
  if (handle_ != nullptr) dlclose(handle_);
}

bool Module::Load(const std::string& name, const std::vector<fs::path>& folders,
                  std::string& error) {
  if (handle_ != nullptr) return true;
  // The places are the program's own, never a name from the environment
  // or an input: a full path keeps dlopen from searching.
  const fs::path program = ProgramFolder();
  std::string reason;
  std::string looked;
  for (const fs::path& given : folders) {
    if (given.is_relative() && program.empty()) continue;
    // With the program in /opt/x/bin, "../lib" becomes /opt/x/lib.
    const fs::path folder = given.is_relative() ? (program / given).lexically_normal() : given;
    looked += (looked.empty() ? "" : ", ") + folder.string();
    const fs::path file = folder / name;
    std::error_code ec;
    if (!fs::exists(file, ec)) continue;
    handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ != nullptr) return true;
    const char* text = dlerror();
    // A file that fails to load does not end the search. If no later folder succeeds, the last
    // such reason is reported instead of the list of places.
    reason = text != nullptr ? text : "cannot be loaded";
  }
  error = reason.empty() ? name + " is in none of " + looked : reason;
  return false;
}

void* Module::Find(const char* symbol, std::string& error) const {
  // Clears any older message, so that the text read below belongs to this lookup.
  dlerror();
  void* address = handle_ != nullptr ? dlsym(handle_, symbol) : nullptr;
  if (address == nullptr) {
    const char* text = dlerror();
    error = text != nullptr ? text : std::string(symbol) + " not found";
  }
  return address;
}

fs::path ProgramFolder() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : self.parent_path();
}

}  // namespace host
