/*
 * Fits the PDF reader of namespace pdf to vorconvert's PageSource interface, copying results field
 * by field between two parallel sets of types. Scan turns each page found into a PageInfo; the
 * caller later hands one of these to Open, which rebuilds a pdf::PdfPage from it and wraps the
 * opened rows as PageRows. The source object keeps nothing between the two calls, so path and
 * options have to be given again at Open.
 */
#include "tools/vorconvert/PdfPages.h"

#include <utility>

#include "tools/vorconvert/PdfDocument.h"

namespace vorconvert {

namespace {

// The limit is declared in both namespaces; changing one alone stops the build here.
static_assert(pdf::kLargestSide == kLargestSide);

class Rows : public PageRows {
 public:
  explicit Rows(std::unique_ptr<pdf::PdfRows> rows) : rows_(std::move(rows)) {}
  RowForm Form() const override { return rows_->Bits() ? RowForm::kBits : RowForm::kGray; }
  bool Next(uint8_t* row, std::string& error) override { return rows_->Next(row, error); }

 private:
  std::unique_ptr<pdf::PdfRows> rows_;
};

class PdfPageSource : public PageSource {
 public:
  const char* Format() const override { return "PDF"; }
  std::vector<std::string> Extensions() const override { return {"pdf"}; }
  bool Recognizes(std::span<const uint8_t> head) const override { return LooksLikePdf(head); }

  FileScan Scan(const std::string& path, const SourceOptions& options) const override {
    pdf::PdfScan read = pdf::ScanPdf(path, pdf::PdfOptions{options.dpi});
    FileScan scan;
    scan.error = std::move(read.error);
    for (pdf::PdfPage& p : read.pages) {
      PageInfo info;
      info.locator = p.locator;
      info.width = p.width;
      info.length = p.length;
      info.bilevel = p.bilevel;
      info.binarizable = p.binarizable;
      info.defaultLevel = p.defaultLevel;
      info.kind = std::move(p.kind);
      info.refusal = std::move(p.refusal);
      info.xres = p.xres;
      info.yres = p.yres;
      scan.pages.push_back(std::move(info));
    }
    return scan;
  }

  // The binarizable flag, default level and resolution are not handed back; in p they stay at
  // pdf::PdfPage's defaults.
  std::unique_ptr<PageRows> Open(const std::string& path, const PageInfo& page,
                                 const SourceOptions& options, PageTexts& texts,
                                 std::string& error) const override {
    pdf::PdfPage p;
    p.locator = page.locator;
    p.width = page.width;
    p.length = page.length;
    p.bilevel = page.bilevel;
    p.kind = page.kind;
    p.refusal = page.refusal;
    pdf::PdfTexts read;
    std::unique_ptr<pdf::PdfRows> rows =
        pdf::OpenPdfPage(path, p, pdf::PdfOptions{options.dpi}, read, error);
    // Reset first, so that nothing of a page opened earlier with the same object remains; the
    // fields are filled even when opening failed.
    texts = PageTexts{};
    texts.width = read.width;
    texts.length = read.length;
    texts.description = std::move(read.description);
    texts.orientation = read.orientation;
    // Null passes through as null, so a Rows object holds a reader whenever one exists.
    return rows != nullptr ? std::make_unique<Rows>(std::move(rows)) : nullptr;
  }
};

}  // namespace

const PageSource& PdfSource() {
  static const PdfPageSource source;
  return source;
}

}  // namespace vorconvert

// PdfModule.cpp looks this function up by its name as a string: C linkage keeps the name plain,
// and default visibility keeps it exported under hidden-by-default builds.
extern "C" __attribute__((visibility("default"))) const vorconvert::PageSource*
vorconvert_pdf_source() {
  return &vorconvert::PdfSource();
}

// Under LeakSanitizer (the sanitizer builds): fontconfig's configuration
// and font cache, which poppler's first rendering loads for the whole
// process and never gives back, are not this program's leaks. (Weak: the
// linked source and the module's loader may meet in one program.)
extern "C" __attribute__((weak, visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
