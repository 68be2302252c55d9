/*
 * Turns the paths of the pictures into stems that can stand in file names and links, and lists the
 * file names that can follow from them. Uniqueness is judged on a lower-case copy, while the stem
 * itself keeps its case.
 */
#include <set>
#include <string>
#include <vector>

#include "gallery/GalleryInternal.h"

namespace Gallery {

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Folded(std::string s) {
  for (char& c : s) c = Lower(c);
  return s;
}

std::string StemOf(const std::string& path) {
  std::string base = path;
  const size_t slash = base.find_last_of('/');
  if (slash != std::string::npos) base = base.substr(slash + 1);
  // Only the last extension goes: "a/b.c.tif" gives "b.c". A dot in first place starts no
  // extension, so ".tif" stays whole here and becomes "_tif" below.
  const size_t dot = base.find_last_of('.');
  if (dot != std::string::npos && dot > 0) base = base.substr(0, dot);
  std::string stem;
  for (char c : base) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '.';
    stem += kept ? c : '_';
  }
  if (stem.empty()) stem = "picture";
  if (stem[0] == '.') stem[0] = '_';
  return stem;
}

}  // namespace

std::vector<std::string> Stems(const std::vector<Picture>& pictures) {
  // Holds folded names only. "scan.tif", "Scan.tif" and "scan-2.tif" give "scan", "Scan-2" and
  // "scan-2-2": the third finds "scan-2" taken by the second.
  std::set<std::string> taken = {"index"};
  std::vector<std::string> stems;
  for (const Picture& p : pictures) {
    const std::string base = StemOf(p.path);
    std::string stem = base;
    for (int n = 2; taken.count(Folded(stem)) != 0; ++n) stem = base + "-" + N(n);
    taken.insert(Folded(stem));
    stems.push_back(stem);
  }
  return stems;
}

std::set<std::string> Candidates(const std::vector<std::string>& stems, bool level0) {
  std::set<std::string> names = {kIndex};
  for (const std::string& s : stems) {
    names.insert(s + ".html");
    // Without level0 the level 0 names are left out.
    for (uint16_t k = level0 ? 0 : 1; k < P::kLevelCount; ++k) names.insert(LevelPng(s, k));
  }
  return names;
}

}  // namespace Gallery
