/*
 * Builds a folder of HTML pages and PNG files for a set of pictures, with an index, and can run
 * again over its own output. Make sorts the request, derives the file names, refuses to overwrite
 * files it does not own, looks at the pictures, publishes the pages and then the index, and
 * removes leftovers. The manifest in the folder carries ownership from one run to the next: a name
 * listed there may be replaced or deleted. It is therefore widened before the gallery's files are
 * written and narrowed only at the end.
 */
#include "gallery/Gallery.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "gallery/GalleryInternal.h"
#include "host/Names.h"

namespace Gallery {

namespace {

// A batch's pages in (input, page) order, whatever order they ended in, and
// then the pictures given alone, as given.
Request InOrder(const Request& given) {
  Request request = given;
  std::stable_sort(request.pictures.begin(), request.pictures.end(),
                   [](const Picture& a, const Picture& b) {
                     // A picture with an input goes before one without; two without compare equal,
                     // so the stable sort keeps them as given.
                     if (a.input.empty() || b.input.empty()) return !a.input.empty() && b.input.empty();
                     if (a.input != b.input) return host::NameBefore(a.input, b.input);
                     return a.page < b.page;
                   });
  std::stable_sort(request.notConverted.begin(), request.notConverted.end(),
                   [](const NotConverted& a, const NotConverted& b) {
                     if (a.input != b.input) return host::NameBefore(a.input, b.input);
                     return a.page < b.page;
                   });
  return request;
}

}  // namespace

std::string FolderRefusal(const std::string& dir) {
  std::error_code ec;
  const fs::file_status status = fs::status(dir, ec);
  if (!fs::exists(status)) return {};
  const std::string shown = host::ShownName(dir);
  if (!fs::is_directory(status)) return shown + " is not a folder";
  // A manifest marks the folder as a gallery's own, so other files beside it do not matter here;
  // Make checks the names it needs one by one.
  if (fs::is_regular_file(fs::path(dir) / kManifest, ec)) return {};
  if (fs::is_empty(dir, ec) || ec) return {};
  return shown + " holds files that no gallery made; give a new or empty folder";
}

Outcome Make(const Request& given, Progress progress) {
  const Request request = InOrder(given);
  Outcome outcome;
  const fs::path dir = request.outDir;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir)) {
    outcome.error = "cannot create " + host::ShownName(dir.string()) + ": " +
                    (ec ? ec.message() : std::string(std::strerror(ENOTDIR)));
    return outcome;
  }
  const std::vector<std::string> stems = Stems(request.pictures);
  const std::set<std::string> before = ReadManifest(dir / kManifest);
  const std::set<std::string> candidates = Candidates(stems, request.level0);
  for (const std::string& name : candidates) {
    // symlink_status does not follow links, so a dangling link also counts as existing.
    if (before.count(name) == 0 && fs::symlink_status(dir / name, ec).type() != fs::file_type::not_found) {
      outcome.error = host::ShownName((dir / name).string()) +
                      " exists and no gallery written there made it; not replacing it";
      return outcome;
    }
  }
  WorkFolder work;
  if (!work.Make(dir, outcome.error)) return outcome;
  // Whatever this run may write is listed before it is written, so that a
  // run stopped half-way is replaced by the next.
  std::set<std::string> listed = before;
  listed.insert(candidates.begin(), candidates.end());
  if (!WriteManifest(work.path(), dir, listed, outcome.error)) return outcome;

  const Looked looked = LookAtAll(request, stems, work.path(), dir, progress);
  // A stop returns with error empty and the widened manifest in place, so the next run may replace
  // what was left.
  if (looked.stopSignal != 0) {
    outcome.stopSignal = looked.stopSignal;
    return outcome;
  }
  const std::vector<Seen>& seen = looked.seen;
  std::set<std::string> written = {kIndex};
  std::vector<size_t> paged;  // the pictures that get a page, in order
  for (size_t i = 0; i < seen.size(); ++i) {
    if (seen[i].readable) paged.push_back(i);
  }
  // at counts only readable pictures, so neighbours skip the others: with the second of three
  // unreadable, paged is {0, 2} and the first page's next is the third picture.
  for (size_t i = 0, at = 0; i < seen.size(); ++i) {
    for (uint16_t k = 0; k < P::kLevelCount; ++k) {
      // Noted even for a picture that turns out unreadable, or the removal below would take its
      // rendered levels as leftovers.
      if (seen[i].rendered[k]) written.insert(LevelPng(stems[i], k));
    }
    if (!seen[i].readable) {
      ++outcome.unreadable;
      continue;
    }
    const std::string page = stems[i] + ".html";
    const Neighbours next = {at > 0 ? stems[paged[at - 1]] : "",
                             at + 1 < paged.size() ? stems[paged[at + 1]] : ""};
    ++at;
    if (!Publish(work.path(), dir, page,
                 Page(request.pictures[i], stems[i], seen[i], request.level0, next),
                 outcome.error)) {
      return outcome;
    }
    written.insert(page);
  }
  // Comes after the loop because only then is the count of unreadable pictures complete.
  if (!Publish(work.path(), dir, kIndex, Index(request, stems, seen, outcome.unreadable),
               outcome.error)) {
    return outcome;
  }
  // What an earlier run wrote and this one did not goes.
  for (const std::string& name : listed) {
    if (written.count(name) != 0) continue;
    // Only regular files are deleted; a link or folder under a listed name stays.
    if (fs::is_regular_file(fs::symlink_status(dir / name, ec))) fs::remove(dir / name, ec);
  }
  // Narrowed after the removal, so that a run stopped in between still has the old names listed
  // for the next one to clear.
  if (!WriteManifest(work.path(), dir, written, outcome.error)) return outcome;

  const size_t count = request.pictures.size();
  outcome.summary = "gallery of " + N(count) + (count == 1 ? " picture" : " pictures") +
                    " written to " + host::ShownName((dir / kIndex).string());
  if (outcome.unreadable > 0) outcome.summary += "; " + N(outcome.unreadable) + " cannot be read";
  if (!request.notConverted.empty()) {
    const size_t n = request.notConverted.size();
    outcome.summary += "; " + N(n) + (n == 1 ? " page" : " pages") + " not converted, listed";
  }
  return outcome;
}

}  // namespace Gallery
