#include "tools/vorconvert/PdfModule.h"

#include <filesystem>
#include <mutex>
#include <vector>

#include "host/Module.h"
#include "tools/vorconvert/PdfPages.h"

namespace vorconvert {

namespace {

class PdfOnDemand : public PageSource {
 public:
  const char* Format() const override { return "PDF"; }
  std::vector<std::string> Extensions() const override { return {"pdf"}; }
  bool Recognizes(std::span<const uint8_t> head) const override { return LooksLikePdf(head); }

  FileScan Scan(const std::string& path, const SourceOptions& options) const override {
    const PageSource* source = Load();
    if (source == nullptr) return FileScan{{}, "cannot be read: the PDF module " + error_};
    return source->Scan(path, options);
  }

  std::unique_ptr<PageRows> Open(const std::string& path, const PageInfo& page,
                                 const SourceOptions& options, PageTexts& texts,
                                 std::string& error) const override {
    const PageSource* source = Load();
    if (source == nullptr) {
      error = "cannot be read: the PDF module " + error_;
      return nullptr;
    }
    return source->Open(path, page, options, texts, error);
  }

 private:
  const PageSource* Load() const {
    std::call_once(once_, [this] {
      // As the raster decoders' module is found: beside the program, below
      // its folder in an unpacked tree, or where it was installed.
      const std::vector<std::filesystem::path> folders{"", TIFF2VOR_MODULE_BELOW,
                                                       TIFF2VOR_MODULE_DIR};
      void* entry = module_.Load("vorconvert_pdf.so", folders, error_)
                        ? module_.Find("vorconvert_pdf_source", error_)
                        : nullptr;
      if (entry != nullptr) source_ = reinterpret_cast<const PageSource* (*)()>(entry)();
    });
    return source_;
  }

  mutable std::once_flag once_;
  mutable host::Module module_;
  mutable const PageSource* source_ = nullptr;
  mutable std::string error_;
};

}  // namespace

const PageSource& PdfSourceOnDemand() {
  static const PdfOnDemand source;
  return source;
}

}  // namespace vorconvert

// Under LeakSanitizer (the sanitizer builds): fontconfig's configuration
// and font cache, which poppler's first rendering loads for the whole
// process and never gives back, are not this program's leaks. (Weak: the
// linked source and the module's loader may meet in one program.)
extern "C" __attribute__((weak, visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
