/*
 * Decides which page source reads a file, going by the file's first bytes and not by its
 * extension. AllSources builds the list once, and SourceFor, SourceExtensions and, through
 * SourceFor, FormatOf and ScanInput work from it. Both file functions test for a finished picture
 * file before they ask the sources, so that one is reported as such and never scanned.
 */
#include "tools/vorconvert/Sources.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "picture/PictureFormat.h"
#include "tools/vorconvert/PdfModule.h"
#include "tools/vorconvert/RasterPages.h"
#include "tools/vorconvert/TiffPages.h"

namespace vorconvert {

namespace {

std::vector<std::unique_ptr<const PageSource>> MakeSources() {
  std::vector<std::unique_ptr<const PageSource>> sources;
  sources.push_back(std::make_unique<TiffPages>());
  return sources;
}

}  // namespace

const std::vector<const PageSource*>& AllSources() {
  // Holds the sources made here for the life of the program, as the list below keeps bare pointers
  // to them. It must stay ahead of that list, which is filled from it.
  static const std::vector<std::unique_ptr<const PageSource>> owned = MakeSources();
  static const std::vector<const PageSource*> all = [] {
    std::vector<const PageSource*> v;
    for (const auto& s : owned) v.push_back(s.get());
    v.push_back(&PdfSourceOnDemand());
    // The raster formats' sources are their module's own.
    for (const PageSource* s : RasterSources()) v.push_back(s);
    return v;
  }();
  return all;
}

const PageSource* SourceFor(std::span<const uint8_t> head) {
  // The first match wins, so the order in AllSources matters wherever two sources would accept the
  // same bytes.
  for (const PageSource* s : AllSources()) {
    if (s->Recognizes(head)) return s;
  }
  return nullptr;
}

std::vector<std::string> SourceExtensions() {
  std::vector<std::string> all;
  for (const PageSource* s : AllSources()) {
    for (const std::string& e : s->Extensions()) {
      // A linear search rather than a set keeps the extensions in the order of their sources.
      if (std::find(all.begin(), all.end(), e) == all.end()) all.push_back(e);
    }
  }
  return all;
}

std::string FormatOf(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return {};
  // Large enough for both tests, which may want different lengths. A shorter file simply gives
  // fewer bytes, and only the got bytes read are passed on.
  uint8_t head[std::max<size_t>(kHeadBytes, PictureFormat::kRecognizedHeadSize)];
  const size_t got = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  if (PictureFormat::IsPictureHead(std::span<const uint8_t>(head, got))) return "picture";
  const PageSource* source = SourceFor(std::span<const uint8_t>(head, std::min(got, kHeadBytes)));
  return source != nullptr ? source->Format() : "";
}

ScannedFile ScanInput(const std::string& path, const SourceOptions& options) {
  ScannedFile file;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    file.unreadable = true;
    // errno is read straight after the failed open, before another call can change it.
    file.scan.error = std::string("cannot read: ") + std::strerror(errno);
    return file;
  }
  uint8_t head[std::max<size_t>(kHeadBytes, PictureFormat::kRecognizedHeadSize)];
  const size_t got = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  if (PictureFormat::IsPictureHead(std::span<const uint8_t>(head, got))) {
    file.picture = true;
    file.scan.error = kAlreadyPicture;
    return file;
  }
  file.source = SourceFor(std::span<const uint8_t>(head, std::min(got, kHeadBytes)));
  if (file.source == nullptr) {
    file.scan.error = kUnknownFormat;
    return file;
  }
  // Scan is given the path, not the handle, which is closed by now.
  file.scan = file.source->Scan(path, options);
  return file;
}

}  // namespace vorconvert
