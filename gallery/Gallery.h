// Module Gallery: a static site for looking at many picture files in a
// browser, written into one folder (OUTDIR) and needing nothing else: no
// network, only our own HTML, CSS and a few lines of script.
//
//   index.html            one tile per picture: a batch's pages in (input,
//                         page) order, under a heading per input, then the
//                         pictures given alone, in the order given: the
//                         level-5 thumbnail in its four tones, the name, the
//                         level-0 size, a link to the picture's page (names
//                         and inputs relative to the folder they share); a
//                         picture that cannot be read gets a tile saying why
//                         (what `picinspect check` says). Pages of a batch
//                         that were refused or failed are listed at the top.
//   NAME.html             a picture's page: levels 1 to 4, one at a time,
//                         stepped with buttons and keys, opening at the
//                         largest that fits the window; links and PageUp /
//                         PageDown to the previous and next picture; level 0 as a
//                         link when rendered, the three texts and the sizes.
//   NAME-levelK.png       level K rendered as PictureRender does it: K from
//                         1 to 5, and 0 only when asked for.
//   .picinspect-gallery   the manifest: every name above that this gallery
//                         wrote, one per line.
//
// NAME comes from the picture's file name without its extension: letters,
// digits, '-', '_' and '.' are kept, anything else becomes '_'. Names are
// made unique without regard to case by "-2", "-3", ...; "index" is taken.
//
// Re-running into the same OUTDIR replaces what the manifest lists and
// removes what it listed and is no longer written; it never touches another
// file: when a name it would write exists and the manifest does not list
// it, the gallery is refused before anything is written. Every file is
// written in a private folder inside OUTDIR and renamed into place when
// complete.
//
// The pictures are read and rendered in the processes of host's pool, at
// most Request::workers at a time: the file layer keeps its results in one
// place per process. The pages are filled into the templates of
// gallery/assets/ (Template.h).

#ifndef TIFF2VOR_GALLERY_GALLERY_H_
#define TIFF2VOR_GALLERY_GALLERY_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gallery/BatchReport.h"

namespace Gallery {

struct Picture {
  std::string path;
  std::string source;  // where a batch made it from ("in.tif page 2"), or ""
  std::string input;   // the batch's input and page it was made of; "" and 0
  uint32_t page = 0;   // for a picture given alone
  // The page as the input gives it (0: not known). A picture that holds its
  // rows as stored (level 0 of this width and length) is shown stretched by
  // xres / yres along its length, so that a fax at 204 x 98 looks portrait.
  uint32_t width = 0, length = 0;
  double xres = 0, yres = 0;
};

// A page of a batch that gave no picture: refused or failed; page 0 stands
// for a file with no page to convert.
struct NotConverted {
  std::string input;
  uint32_t page = 0;
  BatchReport::Status status = BatchReport::Status::kFailed;
  std::string message;
};

struct Request {
  std::string outDir;
  std::vector<Picture> pictures;
  std::vector<NotConverted> notConverted;
  bool level0 = false;   // render level 0 too, linked from each page
  unsigned workers = 0;  // at most this many at once; 0: one per processor
};

// Reads a batch report (BatchReport.h). Appends the outputs of converted
// and skipped pages to request.pictures and the others to
// request.notConverted, in the report's order. A relative output that does
// not exist as written is taken from the report's folder. False, with a
// one-line error naming the file (and line), when the report cannot be read
// or a line is not a report object.
bool ReadReport(const std::string& file, Request& request, std::string& error);

// Adds one page of a batch as ReadReport takes it: the output of a
// converted or skipped page as a picture (its source "in.tif page 2"), a
// refused or failed page to the list.
void AddPage(Request& request, const BatchReport::PageEnd& end);

enum class Progress { kNone, kOnTerminal };

struct Outcome {
  std::string error;      // the gallery was not written: why, one line
  std::string summary;    // one line: what was written where
  size_t unreadable = 0;  // pictures shown by a tile saying why
  int stopSignal = 0;     // the stop signal (SIGINT, ...) that ended the run
};

// Why dir cannot take a gallery without touching files that are not a
// gallery's: it is not a folder, or a folder that holds files and no
// manifest. "" when it is missing, empty, or a gallery's.
std::string FolderRefusal(const std::string& dir);

// Writes the gallery. With Progress::kOnTerminal a count of the pictures
// done is redrawn on standard error while it is a terminal (host's progress
// line). A stop signal (Ctrl-C) while the pictures are looked at ends the
// run once their processes have ended: stopSignal set, no page and no
// index written by this run, the private folder removed; what was already
// in place stays listed in the manifest, for the next run to replace.
Outcome Make(const Request& request, Progress progress);

}  // namespace Gallery

#endif  // TIFF2VOR_GALLERY_GALLERY_H_
