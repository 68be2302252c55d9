// Scores vorconvert's thresholds on gray pages against the bilevel truth
// they were made from, and times the adaptive ones on a letter page.
//
//   threshold_bench TRUTH.png NAME=PAGE.png ... [--runs N] [--time-only]
//
// TRUTH is the clean render (black where it is below 128); each PAGE is a
// photographed version of it, of the same size. For every page it prints
// the F-measure (black pixels are the foreground) and the PSNR (the
// mismatch rate's, in dB) of fixed levels (the best one found by trying all
// 256), Otsu's level, sauvola, wolf and paper with the defaults and over a
// sweep of W and k; then the time of each method on the first page (one core, the
// fastest of N runs and the median).

#include <png.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tools/vorconvert/Adaptive.h"
#include "tools/vorconvert/Threshold.h"

namespace {

using vorconvert::ThresholdMethod;
using vorconvert::ThresholdSpec;

struct Gray {
  std::string name;
  uint32_t width = 0;
  uint32_t length = 0;
  std::vector<uint8_t> pixels;
};

bool ReadPng(const std::string& path, Gray& gray) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    std::fprintf(stderr, "threshold_bench: cannot read %s: %s\n", path.c_str(), image.message);
    return false;
  }
  image.format = PNG_FORMAT_GRAY;
  gray.width = image.width;
  gray.length = image.height;
  gray.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, gray.pixels.data(), 0, nullptr)) {
    std::fprintf(stderr, "threshold_bench: cannot decode %s: %s\n", path.c_str(), image.message);
    return false;
  }
  return true;
}

// Set bits per byte (no popcount instruction in the baseline x86-64).
const std::array<uint8_t, 256> kBits = [] {
  std::array<uint8_t, 256> bits{};
  for (int i = 0; i < 256; ++i)
    bits[i] = static_cast<uint8_t>(std::popcount(static_cast<unsigned>(i)));
  return bits;
}();

size_t RowBytes(uint32_t width) { return (width + 7) / 8; }

// Packed rows of the whole page.
using Packed = std::vector<uint8_t>;

Packed Fixed(const Gray& page, uint8_t level) {
  Packed out(RowBytes(page.width) * page.length);
  for (uint32_t y = 0; y < page.length; ++y) {
    vorconvert::PackRow(&page.pixels[static_cast<size_t>(y) * page.width], page.width, level,
                        &out[y * RowBytes(page.width)]);
  }
  return out;
}

Packed Otsu(const Gray& page) {
  vorconvert::Histogram histogram{};
  for (uint8_t g : page.pixels) ++histogram[g];
  return Fixed(page, vorconvert::OtsuLevel(histogram));
}

// As vorconvert runs it: wolf's survey as a first pass, then the rows
// streamed through the binarizer.
Packed Adaptive(const Gray& page, const ThresholdSpec& spec) {
  vorconvert::PageSurvey survey;
  if (spec.method == ThresholdMethod::kWolf) {
    vorconvert::PageSurveyor surveyor(page.width, page.length, spec.window);
    for (uint32_t y = 0; y < page.length; ++y) {
      surveyor.Take(&page.pixels[static_cast<size_t>(y) * page.width]);
    }
    survey = surveyor.Result();
  }
  vorconvert::AdaptiveBinarizer binarizer(page.width, page.length, spec, survey);
  Packed out(RowBytes(page.width) * page.length);
  uint8_t* next = out.data();
  for (uint32_t y = 0; y < page.length; ++y) {
    binarizer.Take(&page.pixels[static_cast<size_t>(y) * page.width]);
    while (binarizer.Give(next)) next += RowBytes(page.width);
  }
  return out;
}

struct Score {
  double f = 0;
  double psnr = 0;
};

// Padding bits are 0 in both, so the mismatch rate is over the page's
// pixels, not the bits.
Score Evaluate(const Packed& truth, const Packed& got, uint64_t pixels) {
  uint64_t both = 0, truthBlack = 0, gotBlack = 0, differ = 0;
  for (size_t i = 0; i < truth.size(); ++i) {
    both += kBits[truth[i] & got[i]];
    truthBlack += kBits[truth[i]];
    gotBlack += kBits[got[i]];
    differ += kBits[truth[i] ^ got[i]];
  }
  Score s;
  const double precision = gotBlack ? static_cast<double>(both) / gotBlack : 0;
  const double recall = truthBlack ? static_cast<double>(both) / truthBlack : 0;
  s.f = precision + recall > 0 ? 2 * precision * recall / (precision + recall) : 0;
  const double mse = static_cast<double>(differ) / static_cast<double>(pixels);
  s.psnr = mse > 0 ? 10 * std::log10(1 / mse) : INFINITY;
  return s;
}

std::string Name(const ThresholdSpec& spec) {
  char text[64];
  const char* method = spec.method == ThresholdMethod::kWolf    ? "wolf"
                       : spec.method == ThresholdMethod::kPaper ? "paper"
                                                                : "sauvola";
  std::snprintf(text, sizeof text, "%s:%u,%g", method, spec.window, spec.k);
  return text;
}

double Millis(const std::function<void()>& work, int runs, double& median) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const auto end = std::chrono::steady_clock::now();
    times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  std::sort(times.begin(), times.end());
  median = times[times.size() / 2];
  return times.front();
}

const ThresholdSpec kSauvola{ThresholdMethod::kSauvola, 0, vorconvert::kSauvolaWindow,
                             vorconvert::kSauvolaK};
const ThresholdSpec kWolf{ThresholdMethod::kWolf, 0, vorconvert::kWolfWindow, vorconvert::kWolfK};
const ThresholdSpec kPaper{ThresholdMethod::kPaper, 0, vorconvert::kPaperWindow,
                           vorconvert::kPaperK};

// The table of every method's F-measure and PSNR on every page, and the
// sweep of W and k.
void PrintScores(const Gray& clean, const Packed& truth, const std::vector<Gray>& pages,
                 uint64_t pixels) {
  struct Row {
    std::string method;
    std::vector<Score> scores;
  };
  std::vector<Row> table;
  auto add = [&](const std::string& method, const std::function<Packed(const Gray&)>& run) {
    Row row{method, {}};
    for (const Gray& page : pages) row.scores.push_back(Evaluate(truth, run(page), pixels));
    table.push_back(row);
    return table.size() - 1;
  };

  for (int level : {64, 96, 128, 160, 192}) {
    add("fixed " + std::to_string(level),
        [&](const Gray& page) { return Fixed(page, static_cast<uint8_t>(level)); });
  }
  // The best fixed level of each page, found by trying them all: from the
  // page's histograms of truly black and truly white pixels, a level's
  // hits and misses are sums of the bins below it.
  Row best{"best fixed (level)", {}};
  std::vector<int> bestLevels;
  for (const Gray& page : pages) {
    std::array<uint64_t, 256> ink{}, paper{};
    for (size_t i = 0; i < page.pixels.size(); ++i) {
      (clean.pixels[i] < 128 ? ink : paper)[page.pixels[i]]++;
    }
    uint64_t inkTotal = 0;
    for (uint64_t n : ink) inkTotal += n;
    Score top;
    int topLevel = 0;
    uint64_t hits = 0, wrong = 0;
    for (int level = 1; level < 256; ++level) {
      hits += ink[level - 1];
      wrong += paper[level - 1];
      const double f = 2.0 * hits / (2.0 * hits + wrong + (inkTotal - hits));
      if (f > top.f) {
        top.f = f;
        const double mse = static_cast<double>(wrong + inkTotal - hits) / pixels;
        top.psnr = 10 * std::log10(1 / mse);
        topLevel = level;
      }
    }
    best.scores.push_back(top);
    bestLevels.push_back(topLevel);
  }
  table.push_back(best);
  const size_t bestRow = table.size() - 1;
  add("auto (Otsu)", Otsu);
  add("sauvola (default " + Name(kSauvola) + ")",
      [&](const Gray& page) { return Adaptive(page, kSauvola); });
  add("wolf (default " + Name(kWolf) + ")",
      [&](const Gray& page) { return Adaptive(page, kWolf); });
  add("paper (default " + Name(kPaper) + ")",
      [&](const Gray& page) { return Adaptive(page, kPaper); });

  std::printf("| method |");
  for (const Gray& page : pages)
    std::printf(" %s F | %s PSNR |", page.name.c_str(), page.name.c_str());
  std::printf("\n|---|");
  for (size_t i = 0; i < pages.size(); ++i) std::printf("---:|---:|");
  std::printf("\n");
  for (size_t r = 0; r < table.size(); ++r) {
    std::printf("| %s |", table[r].method.c_str());
    for (size_t i = 0; i < pages.size(); ++i) {
      if (r == bestRow) {
        std::printf(" %.4f (%d) | %.2f |", table[r].scores[i].f, bestLevels[i],
                    table[r].scores[i].psnr);
      } else {
        std::printf(" %.4f | %.2f |", table[r].scores[i].f, table[r].scores[i].psnr);
      }
    }
    std::printf("\n");
  }

  // The sweep: F on each page, and the smallest of them.
  std::printf("\nSweep of W and k (F per page; min):\n\n| method |");
  for (const Gray& page : pages) std::printf(" %s |", page.name.c_str());
  std::printf(" min |\n|---|");
  for (size_t i = 0; i <= pages.size(); ++i) std::printf("---:|");
  std::printf("\n");
  struct Sweep {
    ThresholdMethod method;
    std::vector<uint32_t> windows;
    std::vector<double> ks;
  };
  const std::vector<uint32_t> kWindows = {15, 25, 31, 35, 41, 51, 75, 101};
  const Sweep kSweeps[] = {
      {ThresholdMethod::kSauvola, kWindows, {0.2, 0.3, 0.35, 0.4, 0.45, 0.5}},
      {ThresholdMethod::kWolf, kWindows, {0.3, 0.4, 0.5, 0.6, 0.7}},
      // paper's windows: 4, 12, 20, 28, 36 and 52 pixels of cells.
      {ThresholdMethod::kPaper, {3, 11, 21, 29, 37, 51}, {0.5, 0.55, 0.6, 0.65, 0.7}}};
  for (const Sweep& sweep : kSweeps) {
    for (uint32_t window : sweep.windows) {
      for (double k : sweep.ks) {
        const ThresholdSpec spec{sweep.method, 0, window, k};
        std::printf("| %s |", Name(spec).c_str());
        double least = 1;
        for (const Gray& page : pages) {
          const double f = Evaluate(truth, Adaptive(page, spec), pixels).f;
          least = std::min(least, f);
          std::printf(" %.4f |", f);
        }
        std::printf(" %.4f |\n", least);
      }
    }
  }
}

// Each method's time on one page.
void PrintTimes(const Gray& timed, int runs) {
  std::printf("\nTime on %s (%u x %u), one core, fastest of %d runs (median):\n\n",
              timed.name.c_str(), timed.width, timed.length, runs);
  volatile uint8_t sink = 0;
  auto time = [&](const std::string& what, const std::function<Packed()>& work) {
    double median = 0;
    const double fastest = Millis([&] { sink = sink + work()[0]; }, runs, median);
    std::printf("  %-28s %7.1f ms (%.1f ms)\n", what.c_str(), fastest, median);
  };
  time("fixed 128", [&] { return Fixed(timed, 128); });
  time("auto (Otsu)", [&] { return Otsu(timed); });
  time(Name(kSauvola), [&] { return Adaptive(timed, kSauvola); });
  time(Name(kWolf) + " (two passes)", [&] { return Adaptive(timed, kWolf); });
  time(Name(kPaper), [&] { return Adaptive(timed, kPaper); });
  for (uint32_t window : {3u, 101u, 1001u}) {
    const ThresholdSpec spec{ThresholdMethod::kPaper, 0, window, vorconvert::kPaperK};
    time(Name(spec), [&] { return Adaptive(timed, spec); });
  }
  for (uint32_t window : {15u, 151u, 1001u}) {
    const ThresholdSpec spec{ThresholdMethod::kSauvola, 0, window, vorconvert::kSauvolaK};
    time(Name(spec), [&] { return Adaptive(timed, spec); });
  }
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 15;
  bool scores = true;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--time-only") == 0) {
      scores = false;
    } else {
      args.push_back(argv[i]);
    }
  }
  if (args.size() < 2) {
    std::fprintf(stderr,
                 "usage: threshold_bench TRUTH.png NAME=PAGE.png ... [--runs N] [--time-only]\n");
    return 2;
  }
  Gray clean;
  if (!ReadPng(args[0], clean)) return 1;
  const Packed truth = Fixed(clean, 128);
  const uint64_t pixels = static_cast<uint64_t>(clean.width) * clean.length;
  std::vector<Gray> pages;
  for (size_t i = 1; i < args.size(); ++i) {
    const size_t equals = args[i].find('=');
    Gray page;
    page.name = equals == std::string::npos ? args[i] : args[i].substr(0, equals);
    if (!ReadPng(equals == std::string::npos ? args[i] : args[i].substr(equals + 1), page)) {
      return 1;
    }
    if (page.width != clean.width || page.length != clean.length) {
      std::fprintf(stderr, "threshold_bench: %s is %u x %u, the truth %u x %u\n", args[i].c_str(),
                   page.width, page.length, clean.width, clean.length);
      return 1;
    }
    pages.push_back(std::move(page));
  }

  if (scores) PrintScores(clean, truth, pages, pixels);
  PrintTimes(pages.front(), runs);
  return 0;
}
