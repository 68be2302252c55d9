#include "tools/vorconvert/Adaptive.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

namespace vorconvert {

namespace {

constexpr const char* kUsage =
    "--threshold takes a level from 0 to 255, auto, sauvola[:W,K], wolf[:W,K] or paper[:W,K], "
    "not ";

bool AllDigits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// W and K after "sauvola:", "wolf:" or "paper:".
bool TakeWindowAndK(std::string_view name, std::string_view rest, ThresholdSpec& spec,
                    std::string& error) {
  const size_t comma = rest.find(',');
  if (comma == std::string_view::npos) return false;
  const std::string_view w = rest.substr(0, comma);
  const std::string_view k = rest.substr(comma + 1);
  uint64_t window = 0;
  if (!AllDigits(w) || w.size() > 5 ||
      std::from_chars(w.data(), w.data() + w.size(), window).ec != std::errc() ||
      window < kSmallestWindow || window > kLargestWindow || window % 2 == 0) {
    error = "--threshold " + std::string(name) +
            ": the window W takes an odd number of pixels from 3 to 65535, not " + std::string(w);
    return true;
  }
  double value = -1;
  // Plain decimals only: no sign, exponent, "inf" or "nan".
  const bool plain = !k.empty() && k.find_first_not_of("0123456789.") == std::string_view::npos;
  const auto [end, ec] =
      std::from_chars(k.data(), k.data() + k.size(), value, std::chars_format::fixed);
  if (!plain || ec != std::errc() || end != k.data() + k.size() || !(value >= 0 && value <= 1)) {
    error = "--threshold " + std::string(name) + ": K takes a number from 0 to 1, not " +
            std::string(k);
    return true;
  }
  spec.window = static_cast<uint32_t>(window);
  spec.k = value;
  return true;
}

// The arithmetic of the levels: single precision holds a mean and a
// deviation far closer than a gray step and runs twice as many pixels per
// vector instruction as double.
using Real = float;

// The mean and variance of a neighbourhood from its sums and 1 / its size.
// The survey and the binarizer share them so that no s exceeds smax.
inline void Moments(Real sum, Real squares, Real inverse, Real& mean, Real& variance) {
  mean = sum * inverse;
  variance = squares * inverse - mean * mean;
}

}  // namespace

std::optional<ThresholdSpec> ParseThreshold(std::string_view text, std::string& error) {
  ThresholdSpec spec;
  if (text == "auto") {
    spec.method = ThresholdMethod::kOtsu;
    return spec;
  }
  if (AllDigits(text) && text.size() <= 3) {
    uint32_t level = 0;
    std::from_chars(text.data(), text.data() + text.size(), level);
    if (level <= 255) {
      spec.level = static_cast<uint8_t>(level);
      return spec;
    }
  }
  struct Named {
    std::string_view name;
    ThresholdMethod method;
    uint32_t window;
    double k;
  };
  static constexpr Named kNamed[] = {
      {"sauvola", ThresholdMethod::kSauvola, kSauvolaWindow, kSauvolaK},
      {"wolf", ThresholdMethod::kWolf, kWolfWindow, kWolfK},
      {"paper", ThresholdMethod::kPaper, kPaperWindow, kPaperK},
  };
  for (const Named& named : kNamed) {
    if (!text.starts_with(named.name)) continue;
    const std::string_view rest = text.substr(named.name.size());
    spec.method = named.method;
    spec.window = named.window;
    spec.k = named.k;
    if (rest.empty()) return spec;
    if (rest[0] != ':') break;
    error.clear();
    if (!TakeWindowAndK(named.name, rest.substr(1), spec, error)) break;
    if (!error.empty()) return std::nullopt;
    return spec;
  }
  error = kUsage + std::string(text);
  return std::nullopt;
}

// The rows of the window around the next centre row, their column sums and,
// for the centre row, each pixel's neighbourhood mean and variance.
class Neighbourhoods {
 public:
  Neighbourhoods(uint32_t width, uint32_t length, uint32_t window)
      : width_(width),
        length_(length),
        half_(window / 2),
        kept_(std::min(window, length)),
        narrow_(window <= kNarrowWindow),
        ring_(static_cast<size_t>(kept_) * width),
        columns_(width),
        columnSquares_(width),
        across_(width),
        inverse_(width),
        mean_(width),
        variance_(width) {
    assert(width > 0 && length > 0 && window % 2 == 1);
    const size_t prefix = static_cast<size_t>(width) + 2 * static_cast<size_t>(half_) + 1;
    if (narrow_) {
      narrowPrefix_.resize(prefix);
      narrowPrefixSquares_.resize(prefix);
    } else {
      prefix_.resize(prefix);
      prefixSquares_.resize(prefix);
    }
    for (uint32_t x = 0; x < width; ++x) {
      const uint64_t first = x > half_ ? x - half_ : 0;
      const uint64_t last = std::min<uint64_t>(width - 1, static_cast<uint64_t>(x) + half_);
      across_[x] = static_cast<uint32_t>(last - first + 1);
    }
  }

  void Take(const uint8_t* gray) {
    assert(taken_ < length_);
    // At most kept_ rows are in the column sums: a row that would be one more
    // leaves them below, in the loop that adds this one.
    assert(static_cast<uint64_t>(removed_) + kept_ >= taken_);
    uint8_t* slot = Row(taken_);
    // width in a local: the column sums are uint32_t too and could alias it.
    const uint32_t width = width_;
    uint32_t* columns = columns_.data();
    uint32_t* squares = columnSquares_.data();
    if (removed_ + kept_ == taken_) {
      // The row leaving holds this one's slot: it leaves the column sums in
      // the same loop (the sums wrap, and their values stay exact).
      assert(centre_ > static_cast<uint64_t>(removed_) + half_);
      ++removed_;
      for (uint32_t x = 0; x < width; ++x) {
        const uint32_t old = slot[x];
        const uint32_t g = gray[x];
        columns[x] += g - old;
        squares[x] += g * g - old * old;
        slot[x] = static_cast<uint8_t>(g);
      }
    } else {
      std::memcpy(slot, gray, width);
      for (uint32_t x = 0; x < width; ++x) {
        const uint32_t g = slot[x];
        columns[x] += g;
        squares[x] += g * g;
      }
    }
    ++taken_;
  }

  bool Ready() const {
    return centre_ < length_ &&
           taken_ >= std::min<uint64_t>(length_, static_cast<uint64_t>(centre_) + half_ + 1);
  }

  // Makes the next centre row's sums; returns that row's gray.
  const uint8_t* Next() {
    assert(Ready());
    const uint32_t centre = centre_++;
    while (static_cast<uint64_t>(removed_) + half_ < centre) Remove(removed_++);
    const uint32_t rows = taken_ - removed_;
    const uint32_t width = width_;
    if (rows != inverseRows_) {
      for (uint32_t x = 0; x < width; ++x) {
        inverse_[x] = static_cast<Real>(1.0 / (static_cast<double>(across_[x]) * rows));
      }
      inverseRows_ = rows;
    }
    if (narrow_) {
      Sums(narrowPrefix_.data(), narrowPrefixSquares_.data());
    } else {
      Sums(prefix_.data(), prefixSquares_.data());
    }
    return Row(centre);
  }

  const Real* mean() const { return mean_.data(); }
  const Real* variance() const { return variance_.data(); }

 private:
  // Up to this window, every neighbourhood's sum of squares (at most
  // 181 x 181 x 255 x 255) is below 2^31: the prefixes run in 32 bits,
  // wrapping, and their differences are the sums exactly.
  static constexpr uint32_t kNarrowWindow = 181;
  static_assert(uint64_t{kNarrowWindow} * kNarrowWindow * 255 * 255 < (uint64_t{1} << 31));
  static_assert(uint64_t{kNarrowWindow + 2} * (kNarrowWindow + 2) * 255 * 255 >=
                (uint64_t{1} << 31));

  uint8_t* Row(uint32_t y) { return ring_.data() + static_cast<size_t>(y % kept_) * width_; }

  void Remove(uint32_t y) {
    const uint8_t* row = Row(y);
    const uint32_t width = width_;
    uint32_t* columns = columns_.data();
    uint32_t* squares = columnSquares_.data();
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t g = row[x];
      columns[x] -= g;
      squares[x] -= g * g;
    }
  }

  // The centre row's neighbourhood sums from prefixes along the row of the
  // column sums: entry i holds the sum of the columns left of column
  // i - half, clipped to the page, so that a neighbourhood's sum is the
  // difference of two entries at every x. Prefix is uint32_t (wrapping) or
  // double (whole numbers below 2^53, exact).
  template <typename Prefix>
  void Sums(Prefix* p, Prefix* q) {
    const uint32_t width = width_;
    const size_t half = half_;
    const uint32_t* columns = columns_.data();
    const uint32_t* columnSquares = columnSquares_.data();
    using Running = std::conditional_t<std::is_same_v<Prefix, uint32_t>, uint32_t, int64_t>;
    Running running = 0;
    Running runningSquares = 0;
    std::fill_n(p, half + 1, Prefix(0));
    std::fill_n(q, half + 1, Prefix(0));
    uint32_t x = 0;
    if constexpr (std::is_same_v<Prefix, uint32_t>) {
      // Four entries at a time: each lane adds the lanes left of it in two
      // shifted additions, then the total before the four. A prefix one
      // entry at a time waits on the one before and stores twice as often.
      using Lanes = uint32_t __attribute__((vector_size(16)));
      const Lanes zero = {0, 0, 0, 0};
      Lanes before = zero, beforeSquares = zero;
      for (; x + 4 <= width; x += 4) {
        Lanes v, w;
        std::memcpy(&v, columns + x, sizeof v);
        std::memcpy(&w, columnSquares + x, sizeof w);
        v += __builtin_shufflevector(zero, v, 0, 4, 5, 6);
        w += __builtin_shufflevector(zero, w, 0, 4, 5, 6);
        v += __builtin_shufflevector(zero, v, 0, 1, 4, 5);
        w += __builtin_shufflevector(zero, w, 0, 1, 4, 5);
        v += before;
        w += beforeSquares;
        std::memcpy(p + half + 1 + x, &v, sizeof v);
        std::memcpy(q + half + 1 + x, &w, sizeof w);
        before = __builtin_shufflevector(v, v, 3, 3, 3, 3);
        beforeSquares = __builtin_shufflevector(w, w, 3, 3, 3, 3);
      }
      running = before[0];
      runningSquares = beforeSquares[0];
    }
    for (; x < width; ++x) {
      running += columns[x];
      runningSquares += columnSquares[x];
      p[half + 1 + x] = static_cast<Prefix>(running);
      q[half + 1 + x] = static_cast<Prefix>(runningSquares);
    }
    std::fill_n(p + half + 1 + width, half, static_cast<Prefix>(running));
    std::fill_n(q + half + 1 + width, half, static_cast<Prefix>(runningSquares));
    // The moments here, in the loop that makes the sums, rather than from
    // stored sums in the loop that uses them.
    Real* mean = mean_.data();
    Real* variance = variance_.data();
    const Real* inverse = inverse_.data();
    const size_t span = 2 * half + 1;
    for (uint32_t x = 0; x < width; ++x) {
      Real sum, squares;
      if constexpr (std::is_same_v<Prefix, uint32_t>) {
        sum = static_cast<Real>(static_cast<int32_t>(p[x + span] - p[x]));
        squares = static_cast<Real>(static_cast<int32_t>(q[x + span] - q[x]));
      } else {
        sum = static_cast<Real>(p[x + span] - p[x]);
        squares = static_cast<Real>(q[x + span] - q[x]);
      }
      Moments(sum, squares, inverse[x], mean[x], variance[x]);
    }
  }

  const uint32_t width_;
  const uint32_t length_;
  const uint32_t half_;
  const uint32_t kept_;  // rows of the page kept
  const bool narrow_;
  std::vector<uint8_t> ring_;
  // Sums over the rows taken_ - removed_ of each column: at most 65535
  // rows of 255 squared fit 32 bits.
  std::vector<uint32_t> columns_;
  std::vector<uint32_t> columnSquares_;
  std::vector<uint32_t> narrowPrefix_;  // one pair of prefixes or the other
  std::vector<uint32_t> narrowPrefixSquares_;
  std::vector<double> prefix_;
  std::vector<double> prefixSquares_;
  std::vector<uint32_t> across_;  // columns in each pixel's neighbourhood
  std::vector<Real> inverse_;     // 1 / pixels in each neighbourhood of the centre row
  uint32_t inverseRows_ = 0;
  std::vector<Real> mean_;  // of the centre row's neighbourhoods
  std::vector<Real> variance_;
  uint32_t taken_ = 0;
  uint32_t removed_ = 0;  // rows above removed_ are out of the column sums
  uint32_t centre_ = 0;   // the next row to give
};

namespace {

// Packs width flags (1 black) into a row, eight a byte, the first in the
// top bit.
void PackFlags(const uint8_t* flags, uint32_t width, uint8_t* packed) {
  const uint32_t whole = width / 8;
  if constexpr (std::endian::native == std::endian::little) {
    // Flag i of eight read as one little-endian word sits at bit 8 i; the
    // product moves each to bit 63 - i, and no two sums meet.
    for (uint32_t i = 0; i < whole; ++i) {
      uint64_t word;
      std::memcpy(&word, flags + 8 * static_cast<size_t>(i), 8);
      packed[i] = static_cast<uint8_t>((word * 0x8040201008040201ull) >> 56);
    }
  } else {
    for (uint32_t i = 0; i < whole; ++i) {
      uint32_t byte = 0;
      for (uint32_t j = 0; j < 8; ++j) byte |= static_cast<uint32_t>(flags[8 * i + j]) << (7 - j);
      packed[i] = static_cast<uint8_t>(byte);
    }
  }
  if (whole * 8 < width) {
    uint32_t byte = 0;
    for (uint32_t x = whole * 8; x < width; ++x)
      byte |= static_cast<uint32_t>(flags[x]) << (7 - x % 8);
    packed[whole] = static_cast<uint8_t>(byte);
  }
}

// The brightest of in[i - r .. i + r], clipped to 0 .. n - 1, into out[i]:
// a running maximum whose candidates (later and brighter than every
// earlier one still held) wait in order in queue.
void RunningMaxima(const float* in, uint32_t n, uint32_t r, float* out, uint32_t* queue) {
  uint32_t first = 0, end = 0;  // the candidates: queue[first .. end)
  uint32_t next = 0;            // the next of in to be a candidate
  for (uint32_t i = 0; i < n; ++i) {
    const uint64_t last = std::min<uint64_t>(n - 1, static_cast<uint64_t>(i) + r);
    for (; next <= last; ++next) {
      while (end > first && in[queue[end - 1]] <= in[next]) --end;
      queue[end++] = next;
    }
    while (static_cast<uint64_t>(queue[first]) + r < i) ++first;
    out[i] = in[queue[first]];
  }
}

}  // namespace

// The paper's level of the rows taken, a row of cells at a time: each
// row's pixels add to its cells' sums; a complete row of cells gives its
// means and their running maxima across, which join a running maximum
// down each column of cells; the row of cells r rows above then has its
// levels.
class PaperLevels {
 public:
  PaperLevels(uint32_t width, uint32_t length, uint32_t window, double k)
      : width_(width),
        length_(length),
        radius_(window / 8),
        k_(k),
        across_((width + kPaperCell - 1) / kPaperCell),
        down_((length + kPaperCell - 1) / kPaperCell),
        kept_(static_cast<uint32_t>(
            std::min<uint64_t>(length, uint64_t{kPaperCell} * (uint64_t{radius_} + 1)))),
        held_(static_cast<uint32_t>(std::min<uint64_t>(down_, uint64_t{radius_} + 1))),
        capacity_(std::bit_ceil(
            static_cast<uint32_t>(std::min<uint64_t>(down_, 2 * uint64_t{radius_} + 2)))),
        ring_(static_cast<size_t>(kept_) * width),
        columns_(width),
        means_(across_),
        brightest_(across_),
        queue_(across_),
        candidates_(static_cast<size_t>(capacity_) * across_),
        candidateRows_(static_cast<size_t>(capacity_) * across_),
        first_(across_),
        count_(across_),
        levels_(static_cast<size_t>(held_) * across_),
        row_(width) {
    assert(width > 0 && length > 0 && k >= 0 && k <= 1);
  }

  void Take(const uint8_t* gray) {
    assert(taken_ < length_);
    assert(taken_ < given_ + kept_);  // the row whose slot this takes has been given
    uint8_t* slot = Row(taken_);
    std::memcpy(slot, gray, width_);
    // Per pixel column here, where it runs in vector instructions; the
    // cells' sums gather four columns once per row of cells.
    uint16_t* columns = columns_.data();
    const uint32_t width = width_;
    for (uint32_t x = 0; x < width; ++x) columns[x] = static_cast<uint16_t>(columns[x] + slot[x]);
    ++taken_;
    if (taken_ % kPaperCell == 0 || taken_ == length_) CompleteCells();
  }

  bool Give(uint8_t* packed, uint8_t* flags) {
    if (given_ == taken_ || given_ / kPaperCell >= leveled_) return false;
    const uint32_t cells = given_ / kPaperCell;
    if (cells != spread_) {
      // The row of cells' levels, one per pixel, for each of its rows.
      const uint8_t* levels = Levels(cells);
      uint8_t* row = row_.data();
      const uint32_t width = width_;  // in a local: the bytes written could alias it
      for (uint32_t x = 0; x < width; ++x) row[x] = levels[x / kPaperCell];
      spread_ = cells;
    }
    const uint8_t* gray = Row(given_);
    const uint8_t* level = row_.data();
    const uint32_t width = width_;
    for (uint32_t x = 0; x < width; ++x) flags[x] = gray[x] < level[x];
    PackFlags(flags, width, packed);
    ++given_;
    return true;
  }

 private:
  uint8_t* Row(uint32_t y) { return ring_.data() + static_cast<size_t>(y % kept_) * width_; }
  uint8_t* Levels(uint32_t cells) {
    return levels_.data() + static_cast<size_t>(cells % held_) * across_;
  }

  void CompleteCells() {
    const uint32_t row = made_++;
    const uint32_t rows = taken_ - row * kPaperCell;
    float* means = means_.data();
    const uint16_t* sums = columns_.data();
    for (uint32_t c = 0; c < across_; ++c) {
      const uint32_t first = c * kPaperCell;
      const uint32_t columns = std::min(kPaperCell, width_ - first);
      uint32_t sum = 0;
      for (uint32_t x = first; x < first + columns; ++x) sum += sums[x];
      means[c] = static_cast<float>(sum) / static_cast<float>(columns * rows);
    }
    std::fill(columns_.begin(), columns_.end(), uint16_t{0});
    RunningMaxima(means, across_, radius_, brightest_.data(), queue_.data());
    // Each column of cells keeps the same kind of candidates down the page,
    // in a ring of capacity_ (a power of two, so that a place is a mask
    // away, not a division).
    const uint32_t mask = capacity_ - 1;
    for (uint32_t c = 0; c < across_; ++c) {
      float* values = candidates_.data() + static_cast<size_t>(c) * capacity_;
      uint32_t* rowsOf = candidateRows_.data() + static_cast<size_t>(c) * capacity_;
      const float value = brightest_[c];
      uint32_t& count = count_[c];
      const uint32_t first = first_[c];
      while (count > 0 && values[(first + count - 1) & mask] <= value) --count;
      values[(first + count) & mask] = value;
      rowsOf[(first + count) & mask] = row;
      ++count;
      assert(count <= capacity_);
    }
    // The rows of cells whose windows are now complete.
    while (leveled_ < down_ &&
           (made_ == down_ || static_cast<uint64_t>(leveled_) + radius_ < made_)) {
      Level(leveled_++);
    }
  }

  void Level(uint32_t cells) {
    uint8_t* levels = Levels(cells);
    const uint32_t mask = capacity_ - 1;
    for (uint32_t c = 0; c < across_; ++c) {
      const float* values = candidates_.data() + static_cast<size_t>(c) * capacity_;
      const uint32_t* rowsOf = candidateRows_.data() + static_cast<size_t>(c) * capacity_;
      uint32_t& first = first_[c];
      uint32_t& count = count_[c];
      while (static_cast<uint64_t>(rowsOf[first]) + radius_ < cells) {
        first = (first + 1) & mask;
        --count;
      }
      assert(count > 0);
      // k P is at most 255: the level fits a byte, and a pixel is below
      // k P exactly when it is below k P rounded up.
      levels[c] = static_cast<uint8_t>(std::ceil(k_ * static_cast<double>(values[first])));
    }
  }

  const uint32_t width_;
  const uint32_t length_;
  const uint32_t radius_;  // r, in cells
  const double k_;
  const uint32_t across_;    // columns of cells
  const uint32_t down_;      // rows of cells
  const uint32_t kept_;      // rows of the page kept
  const uint32_t held_;      // rows of cells' levels kept
  const uint32_t capacity_;  // candidates a column of cells can hold, a power of two
  std::vector<uint8_t> ring_;
  std::vector<uint16_t> columns_;  // per column, the sum of the row of cells being taken
  std::vector<float> means_;
  std::vector<float> brightest_;  // across, within r cells
  std::vector<uint32_t> queue_;
  std::vector<float> candidates_;        // per column of cells, brightest first
  std::vector<uint32_t> candidateRows_;  // their rows of cells
  std::vector<uint32_t> first_;
  std::vector<uint32_t> count_;
  std::vector<uint8_t> levels_;  // per row of cells held, one a column of cells
  std::vector<uint8_t> row_;     // the levels of the row of cells being given, one a pixel
  uint32_t spread_ = UINT32_MAX;  // the row of cells row_ holds
  uint32_t taken_ = 0;
  uint32_t given_ = 0;
  uint32_t made_ = 0;     // rows of cells complete
  uint32_t leveled_ = 0;  // rows of cells with levels
};

PageSurveyor::PageSurveyor(uint32_t width, uint32_t length, uint32_t window)
    : rows_(std::make_unique<Neighbourhoods>(width, length, window)),
      width_(width),
      variances_(width, 0.0f) {}

PageSurveyor::~PageSurveyor() = default;

void PageSurveyor::Take(const uint8_t* gray) {
  const uint32_t width = width_;
  uint8_t darkest = darkest_;
  for (uint32_t x = 0; x < width; ++x) darkest = std::min(darkest, gray[x]);
  darkest_ = darkest;
  rows_->Take(gray);
  while (rows_->Ready()) {
    rows_->Next();
    const Real* variance = rows_->variance();
    // The largest per column, so that the loop has no chain from pixel to
    // pixel; Result takes the largest of them.
    Real* largest = variances_.data();
    for (uint32_t x = 0; x < width; ++x) {
      largest[x] = largest[x] < variance[x] ? variance[x] : largest[x];
    }
  }
}

PageSurvey PageSurveyor::Result() const {
  const float largest = *std::max_element(variances_.begin(), variances_.end());
  return PageSurvey{darkest_, std::sqrt(std::max(largest, 0.0f))};
}

AdaptiveBinarizer::AdaptiveBinarizer(uint32_t width, uint32_t length, const ThresholdSpec& spec,
                                     const PageSurvey& survey)
    : width_(width), spec_(spec), survey_(survey), flags_(width) {
  assert(spec.method == ThresholdMethod::kSauvola || spec.method == ThresholdMethod::kWolf ||
         spec.method == ThresholdMethod::kPaper);
  if (spec.method == ThresholdMethod::kPaper) {
    paper_ = std::make_unique<PaperLevels>(width, length, spec.window, spec.k);
  } else {
    rows_ = std::make_unique<Neighbourhoods>(width, length, spec.window);
  }
}

AdaptiveBinarizer::~AdaptiveBinarizer() = default;

void AdaptiveBinarizer::Take(const uint8_t* gray) {
  if (paper_) {
    paper_->Take(gray);
  } else {
    rows_->Take(gray);
  }
}

bool AdaptiveBinarizer::Give(uint8_t* packed) {
  if (paper_) return paper_->Give(packed, flags_.data());
  if (!rows_->Ready()) return false;
  const uint8_t* gray = rows_->Next();
  const Real* means = rows_->mean();
  const Real* variances = rows_->variance();
  uint8_t* flags = flags_.data();
  const Real k = static_cast<Real>(spec_.k);
  const uint32_t width = width_;
  // Each pixel's level and its comparison in one loop of floats that the
  // compiler turns into vector instructions; then the flags are packed.
  if (spec_.method == ThresholdMethod::kSauvola) {
    for (uint32_t x = 0; x < width; ++x) {
      const Real mean = means[x];
      const Real variance = variances[x];
      const Real s = std::sqrt(variance > 0 ? variance : Real(0));
      const Real level = mean * (Real(1) + k * (s / Real(128) - Real(1)));
      flags[x] = static_cast<Real>(gray[x]) < level;
    }
  } else {
    const Real darkest = survey_.darkest;
    const Real largest = survey_.deviation;
    // A page without contrast: every s is 0 and so is the ratio.
    const Real scale = largest > 0 ? largest : Real(1);
    for (uint32_t x = 0; x < width; ++x) {
      const Real mean = means[x];
      const Real variance = variances[x];
      const Real s = std::sqrt(variance > 0 ? variance : Real(0));
      const Real ratio = s / scale;
      const Real level = mean - k * (Real(1) - ratio) * (mean - darkest);
      flags[x] = static_cast<Real>(gray[x]) < level;
    }
  }
  PackFlags(flags, width, packed);
  return true;
}

}  // namespace vorconvert
