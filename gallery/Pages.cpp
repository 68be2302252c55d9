/*
 * Builds the HTML of a picture's page and of the index as one string each, from the request, the
 * stems and what the look at each picture found. Text from outside, such as paths, messages and
 * the texts of a picture, goes through Html before it joins the markup; stems go in as they are,
 * since Names.cpp leaves only plain characters in them. Both kinds of page begin with the same
 * filled head, and both stretch heights by the same rule, so a tile and its page show a picture in
 * the same proportions.
 */
#include <cmath>
#include <string>
#include <vector>

#include "gallery/GalleryAssets.h"
#include "gallery/GalleryInternal.h"
#include "gallery/Template.h"

namespace Gallery {

namespace {

bool ValidUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the sequence's length, and 0 marks a byte that cannot start one. C3 A9
    // passes as a pair; a lone E9 asks for three bytes and fails unless two continuation bytes
    // follow.
    const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    }
    i += n;
  }
  return true;
}

}  // namespace

std::string Html(const std::string& s) {
  // Decided once for the whole string: a single bad sequence makes every high byte count as
  // Latin-1.
  const bool utf8 = ValidUtf8(s);
  std::string out;
  for (char ch : s) {
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default:
        if (c >= 0x80 && !utf8) {
          // A Latin-1 byte becomes two bytes of UTF-8: E9 gives C3 (C0 | 3) and A9 (80 | 29).
          out += static_cast<char>(0xC0 | (c >> 6));
          out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x20 && ch != '\n' && ch != '\t') {
          out += ' ';
        } else {
          out += ch;
        }
    }
  }
  return out;
}

namespace {

std::string Size(uint32_t w, uint32_t h) { return N(w) + " &times; " + N(h); }

// How much longer than its pixels a picture's rows are: xres / yres for one
// that holds an input's rows as stored at other resolutions across and down,
// else 1.
double Stretch(const Picture& p, const Seen& s) {
  // Rows are taken as stored only when level 0 has exactly the page's width and length. The test
  // on the resolutions also keeps an unknown one, 0, out of the division.
  if (p.xres <= 0 || p.yres <= 0 || p.width != s.width[0] || p.length != s.length[0]) return 1;
  const double r = p.xres / p.yres;
  // Resolutions within one percent of each other count as equal, so nearly square pixels are not
  // rescaled.
  return std::abs(r - 1) < 0.01 ? 1 : r;
}

// The height attribute of a level length rows long, stretched.
std::string Height(uint32_t length, double stretch) {
  // At 204 x 98 the stretch is about 2.0816, so 1000 rows are shown 2082 high. The PNG itself is
  // unchanged; the browser does the scaling.
  return N(static_cast<uint64_t>(std::lround(length * stretch)));
}

std::string Head(const std::string& title) {
  // Checked at compile time, so a slot renamed in the template must be renamed here too. The title
  // is escaped here, and callers pass it raw.
  static_assert(Template::SlotsAre(GalleryAssets::kHeadHtml, {"TITLE", "STYLE"}));
  static_assert(Template::SlotsAre(GalleryAssets::kGalleryCss, {}));
  return Template::Fill(GalleryAssets::kHeadHtml,
                        {{"TITLE", Html(title)}, {"STYLE", GalleryAssets::kGalleryCss}});
}

// Steps through the levels a page holds: the buttons, the keys 1 to 4, the
// left arrow or + one level closer, the right arrow or - one level farther;
// PageUp and PageDown follow the previous and next picture's link. It opens
// at the largest level that fits the window.
std::string Script() {
  static_assert(Template::SlotsAre(GalleryAssets::kLevelsJs, {}));
  return "<script>\n" + std::string(GalleryAssets::kLevelsJs) + "</script>\n";
}

// The folder every path lies in, lexically; empty when they share none.
fs::path CommonFolder(const std::vector<std::string>& paths) {
  // Tells "no path yet" from "nothing shared": without it, an empty common would be filled again
  // by the next path.
  bool first = true;
  std::vector<fs::path> common;
  for (const std::string& p : paths) {
    if (p.empty()) continue;
    std::vector<fs::path> parts;
    for (const fs::path& part : fs::path(p).lexically_normal().parent_path()) parts.push_back(part);
    if (first) {
      common = parts;
      first = false;
      continue;
    }
    // Whole components are compared, not characters: "/a/scan1/x.tif" and "/a/scan2/y.tif" share
    // "/a", not "/a/scan".
    size_t n = 0;
    while (n < common.size() && n < parts.size() && common[n] == parts[n]) ++n;
    common.resize(n);
  }
  fs::path folder;
  for (const fs::path& part : common) folder /= part;
  return folder;
}

// path as it lies below folder.
std::string Below(const std::string& path, const fs::path& folder) {
  if (folder.empty()) return path;
  // Works on the names alone, without looking at the disk: "/a/b/x.tif" below "/a" is "b/x.tif".
  // The path is normalized as CommonFolder did it, so that the components match.
  return fs::path(path).lexically_normal().lexically_relative(folder).string();
}

// A name in HTML that a line may break after a '/', '-' or '_', and
// within a word only when the word alone is wider than its box.
std::string Breakable(const std::string& name) {
  std::string out;
  // Escaping comes first, since the <wbr> tags must stay markup. None of the entities Html writes
  // holds one of the three break characters, so none is split. The result is HTML and must not be
  // escaped again.
  for (char c : Html(name)) {
    out += c;
    if (c == '/' || c == '-' || c == '_') out += "<wbr>";
  }
  return out;
}

}  // namespace

std::string Page(const Picture& picture, const std::string& stem, const Seen& s, bool level0,
                 const Neighbours& neighbours) {
  const std::string& name = picture.path;
  const double stretch = Stretch(picture, s);
  std::string h = Head(name);
  h += "<body data-level=\"\">\n<header>\n<h1>" + Html(name) + "</h1>\n";
  if (!picture.source.empty()) h += "<div class=\"source\">" + Html(picture.source) + "</div>\n";
  h += "<nav>\n<a href=\"index.html\" id=\"all\">All pictures</a>\n";
  // An empty neighbour stem marks the end of the row, and plain text then takes the link's place
  // under the same id.
  h += neighbours.previous.empty()
           ? "<span id=\"previous-picture\">first picture</span>\n"
           : "<a id=\"previous-picture\" rel=\"prev\" href=\"" + neighbours.previous +
                 ".html\" title=\"Previous picture (PageUp)\">&#8592; previous picture</a>\n";
  h += neighbours.next.empty()
           ? "<span id=\"next-picture\">last picture</span>\n"
           : "<a id=\"next-picture\" rel=\"next\" href=\"" + neighbours.next +
                 ".html\" title=\"Next picture (PageDown)\">next picture &#8594;</a>\n";
  h += 
       "<button type=\"button\" id=\"previous\" title=\"Closer (left arrow or +)\">"
       "&#9664; closer</button>\n";
  // A level without a PNG keeps its button, disabled, so the row of buttons looks alike on every
  // page.
  for (uint16_t k = kFirstShown; k <= kLastShown; ++k) {
    h += "<button type=\"button\" data-level=\"" + N(k) + "\"" +
         (s.rendered[k] ? "" : " disabled") + " title=\"Key " + N(k) + "\">Level " + N(k) +
         "</button>\n";
  }
  h += "<button type=\"button\" id=\"next\" title=\"Farther (right arrow or -)\">"
       "farther &#9654;</button>\n";
  if (level0 && s.rendered[0]) {
    h += "<a id=\"level0\" href=\"" + LevelPng(stem, 0) + "\">Level 0, " +
         Size(s.width[0], s.length[0]) + " pixels</a>\n";
  } else {
    h += "<span id=\"level0\">Level 0, " + Size(s.width[0], s.length[0]) +
         " pixels: not rendered (make the gallery with --level0)</span>\n";
  }
  h += "</nav>\n</header>\n<main class=\"view\">\n";
  for (uint16_t k = kFirstShown; k <= kLastShown; ++k) {
    if (!s.rendered[k]) continue;
    // The images start hidden except the one of kLastShown, and the script then picks the level.
    // Only the height is stretched; the width stays that of the PNG.
    h += "<img class=\"level\" id=\"level" + N(k) + "\" data-level=\"" + N(k) + "\" src=\"" +
         LevelPng(stem, k) + "\" width=\"" + N(s.width[k]) + "\" height=\"" + Height(s.length[k], stretch) +
         "\" alt=\"Level " + N(k) + " of " + Html(name) + "\"" + (k == kLastShown ? "" : " hidden") +
         ">\n";
  }
  h += "</main>\n<section class=\"facts\">\n<table id=\"texts\">\n";
  for (int t = 0; t < 3; ++t) {
    h += "<tr><th>" + std::string(kTextNames[t]) + "</th><td>" + Html(s.texts[t]) + "</td></tr>\n";
  }
  h += "<tr><th>File</th><td>" + N(s.size) + " bytes</td></tr>\n</table>\n";
  h += "<table id=\"sizes\">\n<tr><th>Level</th><th>Pixels</th></tr>\n";
  // Lists the levels that were not rendered as well, from the sizes Look recorded.
  for (uint16_t k = 0; k < P::kLevelCount; ++k) {
    h += "<tr><td>" + N(k) + "</td><td>" + Size(s.width[k], s.length[k]) + "</td></tr>\n";
  }
  h += "</table>\n</section>\n";
  // The script comes last in the body, so the buttons and images it works on already exist when it
  // runs.
  return h + Script() + "</body>\n</html>\n";
}

// stems and seen run parallel to request.pictures: entry i of each belongs to picture i.
std::string Index(const Request& request, const std::vector<std::string>& stems,
                  const std::vector<Seen>& seen, size_t unreadable) {
  const size_t count = request.pictures.size();
  std::string title = N(count) + (count == 1 ? " picture" : " pictures");
  std::string h = Head(title);
  h += "<body>\n<header>\n<h1>" + title + "</h1>\n";
  if (unreadable > 0) {
    h += "<div id=\"unreadable\">" + N(unreadable) + " cannot be read</div>\n";
  }
  h += "</header>\n";
  if (!request.notConverted.empty()) {
    const size_t n = request.notConverted.size();
    h += "<section class=\"failures\" id=\"failures\">\n<h2>" + N(n) +
         (n == 1 ? " page" : " pages") + " not converted</h2>\n<table>\n"
         "<tr><th>Input</th><th>Page</th><th>Status</th><th>Message</th></tr>\n";
    for (const NotConverted& f : request.notConverted) {
      h += "<tr class=\"failure\"><td class=\"input\">" + Html(f.input) + "</td><td class=\"page\">" +
           (f.page == 0 ? std::string("-") : N(f.page)) + "</td><td class=\"status\">" + BatchReport::StatusName(f.status) +
           "</td><td class=\"message\">" + Html(f.message) + "</td></tr>\n";
    }
    h += "</table>\n</section>\n";
  }
  std::vector<std::string> paths, inputs;
  for (const Picture& p : request.pictures) {  // the batch's; one given alone shows as given
    // Pictures given alone are left out, so that one from a distant folder does not shorten the
    // folder the batch's names are shown relative to.
    if (p.input.empty()) continue;
    paths.push_back(p.path);
    inputs.push_back(p.input);
  }
  const fs::path pictureFolder = CommonFolder(paths);
  const fs::path inputFolder = CommonFolder(inputs);
  bool open = false;
  for (size_t i = 0; i < count; ++i) {
    const Seen& s = seen[i];
    const std::string& input = request.pictures[i].input;
    // A new list starts when the input differs from that of the picture just before, so pictures
    // of one input must stand together to share a heading. Pictures given alone have an empty
    // input: they get a list of their own without a heading.
    if (!open || (i > 0 && input != request.pictures[i - 1].input)) {
      if (open) h += "</ul>\n";
      if (!input.empty()) {
        h += "<h2 class=\"input\" title=\"" + Html(input) + "\">" +
             Breakable(Below(input, inputFolder)) + "</h2>\n";
      }
      h += "<ul class=\"tiles\">\n";
      open = true;
    }
    const std::string name =
        Breakable(input.empty() ? request.pictures[i].path : Below(request.pictures[i].path, pictureFolder));
    const std::string source = request.pictures[i].source.empty()
                                   ? ""
                                   : "<span class=\"source\">" +
                                         Html(request.pictures[i].source) + "</span>";
    // This tile has no link and shows the reasons instead, even if some levels were rendered
    // before the failure.
    if (!s.readable) {
      std::string why;
      for (const std::string& line : s.why) why += Html(line) + "\n";
      h += "<li class=\"tile unreadable\"><span class=\"name\">" + name + "</span>" + source +
           "<pre class=\"why\">" + why + "</pre></li>\n";
      continue;
    }
    h += "<li class=\"tile\"><a href=\"" + stems[i] + ".html\">";
    // A thumbnail level without pixels was not rendered; the tile then links by its name alone.
    if (s.rendered[kThumbnail]) {
      h += "<img class=\"thumbnail\" src=\"" + LevelPng(stems[i], kThumbnail) + "\" width=\"" +
           N(s.width[kThumbnail]) + "\" height=\"" +
           Height(s.length[kThumbnail], Stretch(request.pictures[i], s)) + "\" alt=\"\">";
    }
    h += "<span class=\"name\">" + name + "</span></a>" + source + "<span class=\"size\">" +
         Size(s.width[0], s.length[0]) + "</span></li>\n";
  }
  if (open) h += "</ul>\n";
  h += "</body>\n</html>\n";
  return h;
}

}  // namespace Gallery
