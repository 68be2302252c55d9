#include "host/Module.h"

#include <dlfcn.h>

#include <system_error>

namespace host {

namespace fs = std::filesystem;

Module::~Module() {
  if (handle_ != nullptr) dlclose(handle_);
}

bool Module::Load(const std::string& name, const fs::path& installed, std::string& error) {
  if (handle_ != nullptr) return true;
  // Both places are the program's own, never a name from the environment
  // or an input: a full path keeps dlopen from searching.
  std::string reason;
  for (const fs::path& folder : {ProgramFolder(), installed}) {
    if (folder.empty()) continue;
    const fs::path file = folder / name;
    std::error_code ec;
    if (!fs::exists(file, ec)) continue;
    handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ != nullptr) return true;
    const char* text = dlerror();
    reason = text != nullptr ? text : "cannot be loaded";
  }
  error = reason.empty() ? name + " is neither beside the program nor in " + installed.string()
                         : reason;
  return false;
}

void* Module::Find(const char* symbol, std::string& error) const {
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
