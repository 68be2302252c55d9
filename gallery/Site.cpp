/*
 * Reads and writes a folder's list of names and puts finished files into it. Text goes to a file
 * in a work folder first and is then renamed to its final name, and the manifest takes the same
 * path. A WorkFolder makes its private folder inside the one it is given, and its destructor
 * clears what is left there.
 */
#include <cerrno>
#include <cstring>
#include <fstream>

#include "gallery/GalleryInternal.h"
#include "host/Files.h"
#include "host/Names.h"

namespace Gallery {

namespace {

std::string Reason(const std::error_code& ec) { return ec.message(); }

}  // namespace

std::set<std::string> ReadManifest(const fs::path& file) {
  std::set<std::string> names;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    // With separators and a leading dot refused, an entry such as "../x" cannot lead out of the
    // folder.
    if (line.empty() || line[0] == '#' || line[0] == '.' ||
        line.find_first_of("/\\") != std::string::npos) {
      continue;
    }
    names.insert(line);
  }
  return names;
}

bool Publish(const fs::path& work, const fs::path& dir, const std::string& name,
             const std::string& text, std::string& error) {
  const fs::path temp = work / name;
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    // Flushed before the test, so that a full disk is noticed before the rename.
    out.flush();
    if (!out) {
      error = "cannot write " + host::ShownName(temp.string()) + ": " + std::strerror(errno);
      return false;
    }
  }
  std::error_code ec;
  // A rename cannot cross file systems, so work and dir must share one.
  fs::rename(temp, dir / name, ec);
  if (ec) {
    error = "cannot replace " + host::ShownName((dir / name).string()) + ": " + Reason(ec);
    return false;
  }
  return true;
}

bool WriteManifest(const fs::path& work, const fs::path& dir, const std::set<std::string>& names,
                   std::string& error) {
  std::string text = std::string(kManifestHead) + "\n";
  for (const std::string& n : names) text += n + "\n";
  return Publish(work, dir, kManifest, text, error);
}

bool WorkFolder::Make(const fs::path& dir, std::string& error) {
  path_ = host::MakePrivateFolder(dir, ".picinspect-work-");
  if (path_.empty()) {
    error = "cannot write in " + host::ShownName(dir.string()) + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

WorkFolder::~WorkFolder() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

}  // namespace Gallery
