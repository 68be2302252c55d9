/*
 * Takes the pages of a batch into a request, either one at a time or from a report file. Both ways
 * go through AddPage, which sorts a page by its status into the pictures or the list of those not
 * converted.
 */
#include <cerrno>
#include <cstring>
#include <fstream>

#include "gallery/GalleryInternal.h"
#include "host/Names.h"

namespace Gallery {

void AddPage(Request& request, const BatchReport::PageEnd& end) {
  if (!BatchReport::HasPicture(end.status)) {
    request.notConverted.push_back({end.input, end.page, end.status, end.message});
    return;
  }
  std::string source;
  if (!end.input.empty()) source = end.input + " page " + N(end.page);
  if (!source.empty() && end.status == BatchReport::Status::kSkipped) {
    source += " (kept from before)";
  }
  request.pictures.push_back(
      {end.output, source, end.input, end.page, end.width, end.length, end.xres, end.yres});
}

bool ReadReport(const std::string& file, Request& request, std::string& error) {
  const std::string shown = host::ShownName(file);
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = "cannot open " + shown + ": " + std::strerror(errno);
    return false;
  }
  // The whole report is read before any page is added, so a bad line leaves request as it was.
  std::vector<BatchReport::PageEnd> ends;
  size_t line = 0;
  if (!BatchReport::Read(in, ends, line, error)) {
    error = line == 0 ? "cannot read " + shown + ": " + std::strerror(errno)
                      : shown + " line " + N(line) + ": " + error;
    return false;
  }
  // A relative output that is not there as written is the report's
  // neighbour, as the batch that wrote the report beside its pictures saw it.
  const fs::path folder = fs::path(file).parent_path();
  for (BatchReport::PageEnd& end : ends) {
    if (BatchReport::HasPicture(end.status) && fs::path(end.output).is_relative() &&
        !folder.empty()) {
      // Given an error code, exists does not throw, and an error counts as not there. For
      // "out/report" and output "a.tif", "out/a.tif" is taken only if "a.tif" is missing and
      // "out/a.tif" exists; otherwise the path stays as written.
      std::error_code ec;
      if (!fs::exists(end.output, ec) && fs::exists(folder / end.output, ec)) {
        end.output = (folder / end.output).string();
      }
    }
    AddPage(request, end);
  }
  return true;
}

}  // namespace Gallery
