// Thresholds that follow the page's light, for gray pages photographed
// under a gradient or a shadow, beside the fixed level and Otsu's
// (Threshold.h). Each pixel of luminance Y is compared with a level made
// from the mean m and the standard deviation s of the W x W neighbourhood
// centred on it, clipped at the page's edges (only pixels of the page
// count, so a corner pixel's neighbourhood is a quarter of the window):
//
//   sauvola  black when Y < m (1 + k (s / 128 - 1))
//   wolf     black when Y < m - k (1 - s / smax) (m - gmin)
//
// where gmin is the page's darkest luminance and smax the largest s on the
// page (a first pass over the page finds both: PageSurveyor). A page
// without contrast (smax 0) gives wolf the level m. On a uniform page both
// levels are at most Y: it stays white.
//
// The third follows the paper rather than the neighbourhood's statistics:
//
//   paper    black when Y < k P
//
// where P is the paper's level around the pixel: the page is cut into
// cells of kPaperCell x kPaperCell pixels (the last column and row of cells
// hold what is left), each cell's mean is its sum / its pixels in single
// precision, and P is the brightest mean among the (2 r + 1) x (2 r + 1)
// cells centred on the pixel's cell, clipped at the page's edges, with
// r = W div 8 (so that the window's 4 (2 r + 1) pixels come nearest W). Between the lines of text some cell is paper, so P follows the light
// as closely as the cells are small, and the ink sits at a fixed fraction
// of P however dark the light; k P is rounded up in double precision to
// the whole level a pixel is compared with. A uniform page stays white
// (k <= 1); a patch of ink wider than the window is taken for paper and
// comes out hollow.
//
// Worked example (sauvola, W 3, k 0.5): a pixel of 40 among eight of 200
// has m = 1640 / 9 = 182.2 and s = 50.3, so its level is
// 182.2 (1 + 0.5 (50.3 / 128 - 1)) = 126.9 and it is black; a neighbour of
// 200 whose window holds the same nine pixels gets the same level and
// stays white.
//
// The binarizer streams: it takes rows of luminance (0 black .. 255 white,
// width bytes) top to bottom and gives packed rows ((width + 7) / 8 bytes,
// the leftmost pixel in the top bit, a set bit black, padding bits 0) as
// soon as the W / 2 rows below each have arrived. It keeps min(W, length)
// rows of the page and a few arrays of the width; the neighbourhood sums
// come from running column sums and a prefix along the row, so a pixel
// costs the same for every W.

#ifndef TIFF2VOR_TOOLS_VORCONVERT_ADAPTIVE_H_
#define TIFF2VOR_TOOLS_VORCONVERT_ADAPTIVE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorconvert {

enum class ThresholdMethod { kLevel, kOtsu, kSauvola, kWolf, kPaper };

// How --threshold binarizes a page that is not bilevel.
struct ThresholdSpec {
  ThresholdMethod method = ThresholdMethod::kLevel;
  uint8_t level = 128;  // kLevel: black when Y < level
  uint32_t window = 0;  // the adaptive ones: W, odd, kSmallestWindow to kLargestWindow
  double k = 0;         // the adaptive ones: 0 to 1
};

constexpr uint32_t kSmallestWindow = 3;
constexpr uint32_t kLargestWindow = 65535;

// The defaults, chosen on 300-dpi pages by bench/threshold (docs/thresholds.md).
constexpr uint32_t kSauvolaWindow = 51;
constexpr double kSauvolaK = 0.45;
constexpr uint32_t kWolfWindow = 15;
constexpr double kWolfK = 0.5;
constexpr uint32_t kPaperWindow = 21;
constexpr double kPaperK = 0.6;

// The side of paper's cells, in pixels.
constexpr uint32_t kPaperCell = 4;

// Reads --threshold's text: "N" (0 to 255), "auto", "sauvola", "sauvola:W,K",
// "wolf", "wolf:W,K", "paper" or "paper:W,K". Nothing, with error set to one line for users, when
// the text is none of these or W or K is out of range.
std::optional<ThresholdSpec> ParseThreshold(std::string_view text, std::string& error);

// What wolf's level needs of the whole page.
struct PageSurvey {
  uint8_t darkest = 255;  // gmin
  float deviation = 0;    // smax
};

class Neighbourhoods;
class PaperLevels;

// The first pass for wolf: takes the page's rows as the binarizer does and
// gives their survey once all length rows have been taken.
class PageSurveyor {
 public:
  PageSurveyor(uint32_t width, uint32_t length, uint32_t window);
  ~PageSurveyor();
  void Take(const uint8_t* gray);
  PageSurvey Result() const;

 private:
  std::unique_ptr<Neighbourhoods> rows_;
  uint32_t width_;
  uint8_t darkest_ = 255;
  std::vector<float> variances_;  // the largest s squared of each column
};

class AdaptiveBinarizer {
 public:
  // spec: kSauvola, kWolf or kPaper; survey: the page's, for kWolf
  // (PageSurveyor).
  AdaptiveBinarizer(uint32_t width, uint32_t length, const ThresholdSpec& spec,
                    const PageSurvey& survey = {});
  ~AdaptiveBinarizer();
  // Takes the next of the page's length rows. Every row Give could give
  // must have been given before (the binarizer keeps no finished rows).
  void Take(const uint8_t* gray);
  // Fills packed with the next packed row and returns true when the rows
  // it needs have been taken; false when it waits for more rows or when
  // every row has been given.
  bool Give(uint8_t* packed);

 private:
  std::unique_ptr<Neighbourhoods> rows_;  // kSauvola, kWolf
  std::unique_ptr<PaperLevels> paper_;    // kPaper
  uint32_t width_;
  ThresholdSpec spec_;
  PageSurvey survey_;
  std::vector<uint8_t> flags_;  // the centre row's pixels, 1 black
};

}  // namespace vorconvert

#endif  // TIFF2VOR_TOOLS_VORCONVERT_ADAPTIVE_H_
