/*
 * Turns the command line's names into one sorted list of files, each with the folder its pictures
 * go to, from which PictureName later builds a picture's path. CollectInputs takes files as they
 * are, walks folders through HasExtension and builds the entries with Make. It gathers them in a
 * list of its own, sorts that and drops repeats, and fills files only at the end, so a failure
 * leaves files as it was.
 */
#include "tools/vorconvert/Inputs.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <system_error>

#include "host/Names.h"

namespace vorconvert {

namespace {

// The dot is counted in the lengths: "A.TIF" gives ".tif", whose 4 characters match "tif" at 3 +
// 1. A name without an extension gives an empty ext and matches nothing.
bool HasExtension(const fs::path& p, const std::vector<std::string>& extensions) {
  std::string ext = p.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const std::string& e : extensions) {
    if (ext.size() == e.size() + 1 && ext[0] == '.' && ext.compare(1, e.size(), e) == 0) {
      return true;
    }
  }
  return false;
}

InputFile Make(const std::string& name, const fs::path& pictures) {
  InputFile f;
  f.name = name;
  f.path = fs::absolute(name).lexically_normal();
  f.pictures = pictures.lexically_normal();
  f.stem = fs::path(name).stem().string();
  return f;
}

}  // namespace

bool InputBefore(const std::string& a, const std::string& b) { return host::NameBefore(a, b); }

bool CollectInputs(const std::vector<std::string>& inputs, bool recursive,
                   const std::string& outputFolder, const std::vector<std::string>& extensions,
                   std::vector<InputFile>& files, std::string& error) {
  const fs::path out = outputFolder.empty() ? fs::path() : fs::absolute(outputFolder);
  std::vector<InputFile> found;
  for (const std::string& input : inputs) {
    std::error_code ec;
    // A missing path is not a directory either, so it is listed like a file. The extensions are
    // not asked of a file named directly.
    if (!fs::is_directory(input, ec)) {
      const fs::path beside = fs::absolute(input).parent_path();
      found.push_back(Make(input, out.empty() ? beside : out));
      continue;
    }
    if (!recursive) {
      error = host::ShownName(input) + " is a folder; -r converts the files in it";
      return false;
    }
    const fs::path root = fs::absolute(input);
    fs::recursive_directory_iterator it(input, fs::directory_options::skip_permission_denied, ec);
    if (ec) {
      error = "cannot read " + host::ShownName(input) + ": " + ec.message();
      return false;
    }
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
      // A failed increment also makes it the end iterator, so the loop can end by its own
      // condition; the test after the loop is what catches the error.
      if (ec) break;
      if (!it->is_regular_file(ec) || !HasExtension(it->path(), extensions)) continue;
      const std::string name = it->path().string();
      // For a file directly in the folder sub is ".", which Make's normalizing removes again.
      const fs::path sub = fs::absolute(it->path()).parent_path().lexically_relative(root);
      const fs::path pictures = out.empty() ? fs::absolute(it->path()).parent_path() : out / sub;
      found.push_back(Make(name, pictures));
    }
    if (ec) {
      error = "cannot read " + host::ShownName(input) + ": " + ec.message();
      return false;
    }
  }
  std::stable_sort(found.begin(), found.end(), [](const InputFile& a, const InputFile& b) {
    return InputBefore(a.name, b.name);
  });
  // The same file named twice is converted once.
  std::set<fs::path> seen;
  files.clear();
  for (InputFile& f : found) {
    std::error_code ec;
    // Resolves symbolic links and "..", so two spellings of one file share a key; when that fails
    // the absolute path serves.
    const fs::path key = fs::weakly_canonical(f.path, ec);
    if (!seen.insert(ec ? f.path : key).second) continue;
    files.push_back(std::move(f));
  }
  return true;
}

fs::path PictureName(const InputFile& file, uint32_t page, uint32_t pages) {
  if (pages <= 1) return file.pictures / (file.stem + ".pic");
  // As wide as the page count, and at least three digits, so that a
  // listing sorted by name shows the pages in order.
  const int width = std::max(3, static_cast<int>(std::to_string(pages).size()));
  char number[16];
  std::snprintf(number, sizeof number, "-%0*u", width, page);
  return file.pictures / (file.stem + number + ".pic");
}

}  // namespace vorconvert
