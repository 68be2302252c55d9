// The reading of PDF files behind the PDF page source (PdfPages.h, which
// says what becomes of a page), in plain types that mirror PageSource.h's:
// qpdf 11.3's headers do not compile as C++20 under clang (its JSON class
// holds a vector of itself before it is complete), so PdfDocument.cpp, the
// only file that includes them, is compiled as C++17 and knows nothing of
// PageSource.h; PdfPages.cpp hands these over to the interface.

#ifndef TIFF2VOR_TOOLS_VORCONVERT_PDFDOCUMENT_H_
#define TIFF2VOR_TOOLS_VORCONVERT_PDFDOCUMENT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vorconvert::pdf {

constexpr uint32_t kLargestSide = 65535;  // as PageSource.h's

struct PdfOptions {
  uint32_t dpi = 300;
};

// PageInfo's fields, as PageSource.h gives them.
struct PdfPage {
  uint64_t locator = 0;  // the page's index
  uint32_t width = 0;
  uint32_t length = 0;
  bool bilevel = false;
  bool binarizable = false;
  uint8_t defaultLevel = 0;
  std::string kind;
  std::string refusal;
  double xres = 0;
  double yres = 0;
};

struct PdfScan {
  std::vector<PdfPage> pages;
  std::string error;
};

// PageTexts' fields the PDF source fills.
struct PdfTexts {
  uint32_t width = 0;
  uint32_t length = 0;
  std::string description;
  uint16_t orientation = 1;
};

// PageRows, with Bits() for RowForm::kBits.
class PdfRows {
 public:
  virtual ~PdfRows() = default;
  virtual bool Bits() const = 0;
  virtual bool Next(uint8_t* row, std::string& error) = 0;
};

// PageSource::Scan and PageSource::Open, as PdfPages.h describes them.
PdfScan ScanPdf(const std::string& path, const PdfOptions& options);
std::unique_ptr<PdfRows> OpenPdfPage(const std::string& path, const PdfPage& page,
                                     const PdfOptions& options, PdfTexts& texts,
                                     std::string& error);

}  // namespace vorconvert::pdf

#endif  // TIFF2VOR_TOOLS_VORCONVERT_PDFDOCUMENT_H_
