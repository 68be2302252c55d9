/*
 * Offers the module's C table to the program as PageSource objects, one for each raster format.
 * Recognizes looks only at a file's first bytes, Scan opens the file to describe its single page,
 * and Open opens it again, compares its size with that page and hands the image to a RasterRows
 * that pulls the rows. Scan and Open both go through Opened, which fetches the table on first use,
 * so telling formats apart does not load the module. The table, or the reason it could not be had,
 * is kept for the whole process.
 */
#include "tools/vorconvert/RasterPages.h"

#include <string>
#include <utility>

#include "host/Module.h"
#include "tools/vorconvert/Orient.h"
#include "tools/vorconvert/RasterDecoders.h"

namespace vorconvert {

namespace {

constexpr char kModuleFile[] = "vorconvert_raster.so";
constexpr size_t kReason = 512;

// The module's table, loaded once per process; nullptr with error set.
const VorRasterDecoders* Decoders(std::string& error) {
  static host::Module module;
  static const VorRasterDecoders* table = nullptr;
  static std::string failure;
  // A failed load is remembered like a good one: once failure holds text, later calls skip the
  // load and give the same reason.
  if (table == nullptr && failure.empty()) {
    std::string reason;
    if (!module.Load(
            kModuleFile,
            std::vector<std::filesystem::path>{"", TIFF2VOR_MODULE_BELOW, TIFF2VOR_MODULE_DIR},
            reason)) {
      failure = "cannot load the raster decoders: " + reason;
    } else if (void* entry = module.Find(kVorRasterEntry, reason); entry == nullptr) {
      failure = "cannot load the raster decoders: " + reason;
    } else {
      const auto* found = reinterpret_cast<const VorRasterDecoders* (*)()>(entry)();
      // The version is checked before any other field is used, as a table of another layout would
      // make its function pointers meaningless.
      if (found == nullptr || found->version != kVorRasterVersion) {
        failure = "cannot load the raster decoders: " + std::string(kModuleFile) +
                  " is of another version";
      } else {
        table = found;
      }
    }
  }
  if (table == nullptr) error = failure;
  return table;
}

// One opened image; closed with the object.
class Opened {
 public:
  // On failure image_ stays null and error holds the reason, so test the object before calling
  // info() or Next().
  Opened(const std::string& path, std::string& error) {
    decoders_ = Decoders(error);
    if (decoders_ == nullptr) return;
    char reason[kReason] = "";
    image_ = decoders_->open(path.c_str(), &info_, reason, sizeof reason);
    if (image_ == nullptr) error = reason;
  }
  ~Opened() {
    if (image_ != nullptr) decoders_->close(image_);
  }
  // A copy would close the same image twice.
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;

  explicit operator bool() const { return image_ != nullptr; }
  const VorRasterInfo& info() const { return info_; }
  bool Next(uint8_t* row, std::string& error) {
    // Starts empty, so that error gets a valid string even if the call writes nothing.
    char reason[kReason] = "";
    if (decoders_->next(image_, row, reason, sizeof reason)) return true;
    error = reason;
    return false;
  }

 private:
  const VorRasterDecoders* decoders_ = nullptr;
  void* image_ = nullptr;
  VorRasterInfo info_{};
};

class RasterRows : public PageRows {
 public:
  explicit RasterRows(std::unique_ptr<Opened> image) : image_(std::move(image)) {}
  RowForm Form() const override { return image_->info().bilevel ? RowForm::kBits : RowForm::kGray; }
  bool Next(uint8_t* row, std::string& error) override { return image_->Next(row, error); }

 private:
  std::unique_ptr<Opened> image_;
};

// The page as the picture will stand.
PageInfo Describe(const VorRasterInfo& info) {
  PageInfo page;
  // Sides and resolutions swap together: when the orientation swaps sides, 4000 x 3000 at 300 by
  // 200 dpi becomes 3000 x 4000 at 200 by 300.
  const bool swap = SwapsSides(info.orientation);
  page.width = swap ? info.length : info.width;
  page.length = swap ? info.width : info.length;
  page.xres = swap ? info.yres : info.xres;
  page.yres = swap ? info.xres : info.yres;
  page.bilevel = info.bilevel != 0;
  page.binarizable = !page.bilevel;
  page.kind = page.bilevel ? "bilevel" : info.kind;
  // An image refused for its size still gives a page, which carries the reason.
  page.refusal = SizeRefusal(page.width, page.length);
  return page;
}

class RasterPages : public PageSource {
 public:
  RasterPages(RasterFormat format, const char* name, std::vector<std::string> extensions)
      : format_(format), name_(name), extensions_(std::move(extensions)) {}

  const char* Format() const override { return name_; }
  std::vector<std::string> Extensions() const override { return extensions_; }
  bool Recognizes(std::span<const uint8_t> head) const override {
    return RasterFormatOf(head.data(), head.size()) == format_;
  }

  FileScan Scan(const std::string& path, const SourceOptions&) const override {
    FileScan scan;
    // Closed again on return; if it fails to open, the scan has its error and no pages.
    Opened image(path, scan.error);
    if (image) scan.pages.push_back(Describe(image.info()));
    return scan;
  }

  std::unique_ptr<PageRows> Open(const std::string& path, const PageInfo& page,
                                 const SourceOptions&, PageTexts& texts,
                                 std::string& error) const override {
    auto image = std::make_unique<Opened>(path, error);
    if (!*image) return nullptr;
    const VorRasterInfo& info = image->info();
    const PageInfo now = Describe(info);
    // Both sizes are already turned, since Describe made both. Returning here closes the image and
    // leaves texts untouched.
    if (now.width != page.width || now.length != page.length || !now.refusal.empty()) {
      error = "the file changed since it was scanned";
      return nullptr;
    }
    texts = PageTexts{};
    texts.width = now.width;
    texts.length = now.length;
    texts.description = info.description;
    texts.make = info.make;
    texts.model = info.model;
    texts.photometric = 0;
    // Still to be applied: the rows come as stored, although width and length above are those of
    // the turned picture.
    texts.orientation = info.orientation;
    return std::make_unique<RasterRows>(std::move(image));
  }

 private:
  RasterFormat format_;
  const char* name_;
  std::vector<std::string> extensions_;
};

}  // namespace

const std::vector<const PageSource*>& RasterSources() {
  // Static, because the list returned below holds the addresses of these objects.
  static const RasterPages png(RasterFormat::kPng, "PNG", {"png"});
  static const RasterPages jpeg(RasterFormat::kJpeg, "JPEG", {"jpg", "jpeg", "jpe", "jfif"});
  static const RasterPages webp(RasterFormat::kWebp, "WebP", {"webp"});
  static const RasterPages heif(RasterFormat::kHeif, "HEIF", {"heic", "heif", "hif", "avif"});
  static const RasterPages bmp(RasterFormat::kBmp, "BMP", {"bmp", "dib"});
  static const RasterPages pnm(RasterFormat::kPnm, "PNM", {"pbm", "pgm", "ppm", "pnm"});
  static const RasterPages gif(RasterFormat::kGif, "GIF", {"gif"});
  static const std::vector<const PageSource*> sources{&png, &jpeg, &webp, &heif, &bmp, &pnm, &gif};
  return sources;
}

}  // namespace vorconvert
