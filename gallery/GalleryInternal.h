// The parts of module Gallery, one job each, for Gallery.cpp and the
// gallery's tests:
//
//   Names.cpp    a picture's NAME (its stem) and every name a site may hold
//   Site.cpp     the manifest, the private folder, publishing a file
//   Look.cpp     one picture checked and its levels rendered (Seen), and
//                Seen as the bytes an item's process sends back
//   LookAtAll.cpp every picture, in host's pool, with the progress line
//   Pages.cpp    a picture's page and the index, from the templates
//   Report.cpp   the pages of a batch report
//   Gallery.cpp  Make: the site, in that order

#ifndef TIFF2VOR_GALLERY_GALLERYINTERNAL_H_
#define TIFF2VOR_GALLERY_GALLERYINTERNAL_H_

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "gallery/Gallery.h"
#include "picture/PictureFormat.h"

namespace Gallery {

namespace fs = std::filesystem;
namespace P = PictureFormat;

constexpr const char* kManifest = ".picinspect-gallery";
constexpr const char* kManifestHead = "# picinspect gallery: the files it wrote here";
constexpr const char* kIndex = "index.html";
constexpr uint16_t kFirstShown = 1, kLastShown = 4;  // the levels a page steps through
constexpr uint16_t kThumbnail = 5;

inline std::string N(uint64_t n) { return std::to_string(n); }
inline std::string LevelPng(const std::string& stem, uint16_t k) {
  return stem + "-level" + N(k) + ".png";
}

// ---------------------------------------------------------------- Names.cpp
// The stems of the pictures, in their order, unique without regard to case.
std::vector<std::string> Stems(const std::vector<Picture>& pictures);
// Every name the gallery may write for these stems.
std::set<std::string> Candidates(const std::vector<std::string>& stems, bool level0);

// ---------------------------------------------------------------- Site.cpp
// The names a manifest lists; only plain names inside OUTDIR count.
std::set<std::string> ReadManifest(const fs::path& file);
// Writes text to work/name, then renames it to dir/name; false with error
// set when either fails.
bool Publish(const fs::path& work, const fs::path& dir, const std::string& name,
             const std::string& text, std::string& error);
bool WriteManifest(const fs::path& work, const fs::path& dir, const std::set<std::string>& names,
                   std::string& error);

// The private folder of one run, removed with whatever it holds at every
// end.
class WorkFolder {
 public:
  bool Make(const fs::path& dir, std::string& error);
  ~WorkFolder();
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// ---------------------------------------------------------------- Look.cpp
// What a page and a tile show of one picture, as its look found it.
struct Seen {
  bool readable = false;
  std::vector<std::string> why;  // when not readable
  uint32_t size = 0;
  uint32_t width[P::kLevelCount] = {}, length[P::kLevelCount] = {};
  bool rendered[P::kLevelCount] = {};
  std::string texts[3];
};

constexpr uint16_t kTextEntries[3] = {P::kImageDescription, P::kMake, P::kModel};
constexpr const char* kTextNames[3] = {"ImageDescription", "Make", "Model"};

// Checks the picture as `picinspect check` does and renders the levels a
// gallery shows into work, then moves each into dir.
Seen Look(const Picture& picture, const std::string& stem, const fs::path& work,
          const fs::path& dir, bool level0);
// Seen as the bytes an item's process sends back (JSON), and back; false
// when the bytes are not one whole Seen.
std::string Encode(const Seen& seen);
bool Decode(const std::string& bytes, Seen& seen);

// ------------------------------------------------------------ LookAtAll.cpp
struct Looked {
  std::vector<Seen> seen;  // one per picture, in the request's order
  int stopSignal = 0;      // a stop signal ended the looking: seen is not whole
};
// Looks at every picture in runs of a few pictures in a row, each run in a
// process of its own, at most request.workers (or one per processor) at a
// time; a picture whose process did not give back its Seen (it could not
// start or ended early) is looked at here.
Looked LookAtAll(const Request& request, const std::vector<std::string>& stems,
                 const fs::path& work, const fs::path& dir, Progress progress);

// ---------------------------------------------------------------- Pages.cpp
// Text for HTML: markup characters escaped; bytes that are not UTF-8 (the
// texts of a picture file are single bytes) taken as Latin-1.
std::string Html(const std::string& s);
// The stems of the pages before and after a picture's; "" at either end.
struct Neighbours {
  std::string previous, next;
};
std::string Page(const Picture& picture, const std::string& stem, const Seen& s, bool level0,
                 const Neighbours& neighbours);
std::string Index(const Request& request, const std::vector<std::string>& stems,
                  const std::vector<Seen>& seen, size_t unreadable);

}  // namespace Gallery

#endif  // TIFF2VOR_GALLERY_GALLERYINTERNAL_H_
