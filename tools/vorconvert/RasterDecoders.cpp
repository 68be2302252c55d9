/*
 * Decodes PNG, JPEG, WebP, HEIF, BMP, PNM and GIF files into rows of packed bits or 8-bit gray,
 * behind a small table of functions. OpenImage chooses a decoder class by the file's first bytes;
 * the class's Open reads the header and fills VorRasterInfo, while pixels are decoded only once
 * rows are asked for. NextRow goes through Image::Next, which lets the class's Row fill a buffer
 * in its own layout and then reduces that to the output row. Rows come in order, once each, and
 * CloseImage ends the work. Return codes, long jumps and C++ exceptions from the libraries all end
 * as a line of text in the caller's buffer.
 */
#include "tools/vorconvert/RasterDecoders.h"

// libjpeg's headers need stdio's declarations first.
// clang-format off
#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gif_lib.h>
#include <libexif/exif-data.h>
#include <libheif/heif.h>
#include <netpbm/pam.h>
#include <netpbm/pnm.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "tools/vorconvert/Threshold.h"

namespace {

using vorconvert::Luminance;
using vorconvert::RasterFormat;

// How a decoder hands out one row before it becomes the module's row.
enum class Layout { kBitsBlack, kGray, kGrayAlpha, kRgb, kRgba };

// Bytes per pixel of a layout. Packed bits have no whole byte per pixel and give 0; Next deals
// with them before it asks.
constexpr size_t Channels(Layout layout) {
  switch (layout) {
    case Layout::kGray:
      return 1;
    case Layout::kGrayAlpha:
      return 2;
    case Layout::kRgb:
      return 3;
    case Layout::kRgba:
      return 4;
    default:
      return 0;
  }
}

// Blends a sample over a white background, rounded to nearest by the added 127. Alpha 0 gives 255
// whatever c is, alpha 255 gives c back; c = 100 at alpha 128 gives (12800 + 32385 + 127) / 255 =
// 177.
constexpr uint8_t OverWhite(uint32_t c, uint32_t a) {
  return static_cast<uint8_t>((c * a + 255 * (255 - a) + 127) / 255);
}

// Brings a sample of 0 to maximum onto 0 to 255, rounded. Of a maximum of 1023, 512 becomes
// (130560 + 511) / 1023 = 128. The maximum must not be 0, and v must not exceed it.
constexpr uint8_t Scaled(uint32_t v, uint32_t maximum) {
  return static_cast<uint8_t>((static_cast<uint64_t>(v) * 255 + maximum / 2) / maximum);
}

// Cuts the text to size - 1 bytes and ends it with a zero byte: "CMYK" into 4 bytes becomes "CMY".
// The size must be at least 1, or the subtraction wraps.
void Copy(char* to, size_t size, const std::string& text) {
  const size_t n = std::min(size - 1, text.size());
  std::memcpy(to, text.data(), n);
  to[n] = '\0';
}

// A library's reason as one line: line ends become spaces, trailing ones go.
void CopyReason(char* to, size_t size, const std::string& text) {
  std::string line = text;
  std::replace(line.begin(), line.end(), '\n', ' ');
  std::replace(line.begin(), line.end(), '\r', ' ');
  while (!line.empty() && line.back() == ' ') line.pop_back();
  Copy(to, size, line);
}

std::string BitsKind(unsigned bits, const char* what) {
  return std::to_string(bits) + "-bit " + what;
}
std::string RgbKind(bool alpha, unsigned bits) {
  return std::string("RGB colour") + (alpha ? " with alpha" : "") + ", " + std::to_string(bits) +
         " bits per sample";
}

// One opened image of any format.
class Image {
 public:
  // Virtual because CloseImage deletes decoders through a pointer to this base.
  virtual ~Image() = default;
  // The next row in layout_ into pixels (width_ x Channels, or packed).
  virtual bool Row(uint8_t* pixels, std::string& error) = 0;

  // Gives the next output row. The caller's row needs (width + 7) / 8 bytes when info.bilevel is
  // set, and width bytes otherwise. Rows are counted here, so the decoders' Row is not called past
  // the image's length; a row that fails counts as given.
  bool Next(uint8_t* row, std::string& error) {
    if (given_ == length_) {
      error = "the image has no more rows";
      return false;
    }
    ++given_;
    // Allocated at the first row, when Open has set the width. Four bytes per pixel fit the widest
    // layout, so one size serves them all.
    if (pixels_.empty()) pixels_.resize(static_cast<size_t>(width_) * 4 + 8);
    if (!Row(pixels_.data(), error)) return false;
    const size_t packed = (static_cast<size_t>(width_) + 7) / 8;
    if (layout_ == Layout::kBitsBlack) {
      std::memcpy(row, pixels_.data(), packed);
      // Clears the bits beyond the width in the last byte, which a decoder may leave set. For
      // width 10 the second byte holds 2 pixels and is masked with 0xC0.
      if (width_ % 8 != 0) row[packed - 1] &= static_cast<uint8_t>(0xFF << (8 - width_ % 8));
      return true;
    }
    const size_t channels = Channels(layout_);
    // A bilevel image can also arrive in a byte layout, for example from a two-colour palette. Its
    // black bits are then set one by one below, so the row has to start as zeros.
    if (info.bilevel) std::memset(row, 0, packed);
    for (uint32_t x = 0; x < width_; ++x) {
      const uint8_t* p = pixels_.data() + x * channels;
      uint8_t y = 0;
      switch (layout_) {
        case Layout::kGray:
          y = p[0];
          break;
        case Layout::kGrayAlpha:
          y = OverWhite(p[0], p[1]);
          break;
        case Layout::kRgb:
          y = Luminance(p[0], p[1], p[2]);
          break;
        // Alpha is removed per channel before the luminance is taken, so a fully transparent pixel
        // comes out white whatever colour it hides.
        default:
          y = Luminance(OverWhite(p[0], p[3]), OverWhite(p[1], p[3]), OverWhite(p[2], p[3]));
          break;
      }
      // Two-colour pixels go to the nearer of black and white: below 128 sets a bit, the leftmost
      // pixel in the highest bit. Pixel 10 is bit 0x20 of byte 1.
      if (!info.bilevel) {
        row[x] = y;
      } else if (y < 128) {
        row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      }
    }
    return true;
  }

  // Sets the size for the caller and for Next together. Row buffers and row counting depend on it,
  // so each decoder calls it before Open succeeds.
  void SetSize(uint32_t width, uint32_t length) {
    width_ = width;
    length_ = length;
    info.width = width;
    info.length = length;
  }

  // Starts zeroed: an orientation of 0 tells OpenImage that the decoder set none, and a resolution
  // of 0 stays when the file gives none that can be used.
  VorRasterInfo info{};

 protected:
  Layout layout_ = Layout::kRgb;
  uint32_t width_ = 0;
  uint32_t length_ = 0;

 private:
  std::vector<uint8_t> pixels_;
  uint32_t given_ = 0;
};

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Leaves error untouched on success, which OpenImage relies on when it takes an empty reason to
// mean that the file opened.
File OpenFile(const char* path, std::string& error) {
  File file(std::fopen(path, "rb"));
  if (!file) error = std::string("cannot read: ") + std::strerror(errno);
  return file;
}

// Appends to bytes, so the callers pass an empty vector.
bool ReadWhole(const char* path, std::vector<uint8_t>& bytes, std::string& error) {
  File file = OpenFile(path, error);
  if (!file) return false;
  uint8_t buffer[1 << 16];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  // A read of 0 bytes means either the end of the file or a failure; the stream's error flag tells
  // which.
  if (std::ferror(file.get())) {
    error = std::string("cannot read: ") + std::strerror(errno);
    return false;
  }
  return true;
}

// ---- PNG ------------------------------------------------------------------

class PngImage : public Image {
 public:
  // Runs after an Open that failed halfway too, when pngInfo_ may still be null; libpng accepts
  // that.
  ~PngImage() override {
    if (png_ != nullptr) png_destroy_read_struct(&png_, &pngInfo_, nullptr);
  }

  bool Open(const char* path, std::string& error) {
    file_ = OpenFile(path, error);
    if (!file_) return false;
    // The object's address is stored in libpng's structure for OnError, so a PngImage must stay
    // where it was created.
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, this, OnError, OnWarning);
    if (png_ != nullptr) pngInfo_ = png_create_info_struct(png_);
    // Covers both allocations, as pngInfo_ also stays null when png_ could not be made.
    if (pngInfo_ == nullptr) {
      error = "out of memory";
      return false;
    }
    if (!ReadHeader()) {
      error = message_;
      return false;
    }
    return true;
  }

  bool Row(uint8_t* pixels, std::string& error) override {
    if (!ReadRow(pixels)) {
      error = message_;
      return false;
    }
    return true;
  }

 private:
  // libpng requires that its error function does not return. The text is kept in the object, and
  // the jump lands at the setjmp of ReadHeader or ReadRow, whichever made the call; both then
  // return false.
  static void OnError(png_structp png, png_const_charp text) {
    auto* self = static_cast<PngImage*>(png_get_error_ptr(png));
    std::snprintf(self->message_, sizeof self->message_, "%s", text);
    png_longjmp(png, 1);
  }
  static void OnWarning(png_structp, png_const_charp) {}

  // No object with a destructor lives in the two functions that setjmp.
  bool ReadHeader() {
    if (setjmp(png_jmpbuf(png_))) return false;
    png_init_io(png_, file_.get());
    png_read_info(png_, pngInfo_);
    png_uint_32 width, length;
    int depth, colour, interlace;
    png_get_IHDR(png_, pngInfo_, &width, &length, &depth, &colour, &interlace, nullptr, nullptr);
    const bool transparency = png_get_valid(png_, pngInfo_, PNG_INFO_tRNS) != 0;
    // One bit per pixel counts as bilevel for palette images and gray with a transparent level
    // too; those are expanded to bytes and brought back to bits in Next.
    info.bilevel = depth == 1;
    const bool alpha = transparency || (colour & PNG_COLOR_MASK_ALPHA) != 0;
    std::string kind;
    if (colour == PNG_COLOR_TYPE_PALETTE) {
      kind = BitsKind(depth, "palette colour");
    } else if ((colour & PNG_COLOR_MASK_COLOR) != 0) {
      kind = RgbKind(alpha, depth);
    } else {
      kind = BitsKind(depth, alpha ? "gray with alpha" : "gray");
    }
    // Only plain 1-bit gray can pass through packed. PNG stores white as 1 there, and the
    // inversion makes a set bit black.
    if (info.bilevel && colour == PNG_COLOR_TYPE_GRAY && !transparency) {
      layout_ = Layout::kBitsBlack;
      png_set_invert_mono(png_);
    } else {
      // Otherwise samples become 8 bits wide: palettes turn into RGB, low gray depths are spread
      // over 0 to 255, a tRNS entry becomes an alpha channel, and 16-bit samples keep their high
      // byte.
      if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png_);
      if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png_);
      if (transparency) png_set_tRNS_to_alpha(png_);
      if (depth == 16) png_set_strip_16(png_);
    }
    whole_ = interlace != PNG_INTERLACE_NONE;
    if (whole_) png_set_interlace_handling(png_);
    // The transformations must be requested before this call, and the channel count and row size
    // read after it, since only then do they describe the rows as delivered.
    png_read_update_info(png_, pngInfo_);
    if (layout_ != Layout::kBitsBlack) {
      // Indexed by channel count, 1 to 4; entry 0 just fills the place.
      static constexpr Layout kByChannels[] = {Layout::kGray, Layout::kGray, Layout::kGrayAlpha,
                                               Layout::kRgb, Layout::kRgba};
      layout_ = kByChannels[std::min<int>(png_get_channels(png_, pngInfo_), 4)];
    }
    rowBytes_ = png_get_rowbytes(png_, pngInfo_);
    png_uint_32 xres, yres;
    int unit;
    // pHYs counts pixels per metre: 11811 x 0.0254 is about 300 per inch. Without a unit it tells
    // only the pixels' shape, and the resolution stays 0.
    if (png_get_pHYs(png_, pngInfo_, &xres, &yres, &unit) && unit == PNG_RESOLUTION_METER) {
      info.xres = xres * 0.0254;
      info.yres = yres * 0.0254;
    }
    Copy(info.kind, sizeof info.kind, kind);
    SetSize(width, length);
    return true;
  }

  bool ReadRow(uint8_t* pixels) {
    if (setjmp(png_jmpbuf(png_))) return false;
    if (!whole_) {
      png_read_row(png_, pixels, nullptr);
      return true;
    }
    // The passes of an interlaced image each touch rows all over it, so no row is complete before
    // the last pass. The whole image is decoded at the first request, and later requests copy from
    // memory.
    if (all_ == nullptr) {
      all_.reset(new uint8_t[rowBytes_ * length_]);
      rows_.reset(new png_bytep[length_]);
      for (uint32_t y = 0; y < length_; ++y) rows_[y] = all_.get() + rowBytes_ * y;
      png_read_image(png_, rows_.get());
    }
    std::memcpy(pixels, rows_[next_++], rowBytes_);
    return true;
  }

  File file_;
  png_structp png_ = nullptr;
  png_infop pngInfo_ = nullptr;
  // Stands until OnError replaces it, so that a failure has some text.
  char message_[256] = "cannot decode the PNG image";
  bool whole_ = false;  // interlaced: decoded whole at the first row
  size_t rowBytes_ = 0;
  std::unique_ptr<uint8_t[]> all_;
  std::unique_ptr<png_bytep[]> rows_;
  uint32_t next_ = 0;
};

// ---- JPEG -----------------------------------------------------------------

struct JpegErrors {
  // Must stay the first member: libjpeg knows only this part, and OnJpegError casts its address
  // back to the whole JpegErrors.
  jpeg_error_mgr manager;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// libjpeg's error_exit must not return. The message is formatted while the failing state is still
// there, then control goes back to the setjmp last set in ReadHeader or Decode.
void OnJpegError(j_common_ptr jpeg) {
  auto* errors = reinterpret_cast<JpegErrors*>(jpeg->err);
  (*jpeg->err->format_message)(jpeg, errors->message);
  std::longjmp(errors->jump, 1);
}
// Drops text that libjpeg would otherwise print to standard error.
void OnJpegMessage(j_common_ptr) {}
// Warnings pass, as viewers let them; data that ends before the image does
// is a damaged file.
void OnJpegWarning(j_common_ptr jpeg, int level) {
  // Negative levels are warnings, others trace output. At the end of the file libjpeg's stdio
  // source gives this warning and supplies an end marker of its own, after which the missing rows
  // would be filled in without an error.
  if (level < 0 && jpeg->err->msg_code == JWRN_JPEG_EOF) OnJpegError(jpeg);
}

// EXIF's orientation, description, make and model.
void ReadExif(const uint8_t* data, unsigned size, VorRasterInfo& info) {
  // The data must begin with the six bytes "Exif\0\0". When nothing can be parsed, info keeps what
  // it had.
  ExifData* exif = exif_data_new_from_data(data, size);
  if (exif == nullptr) return;
  const ExifByteOrder order = exif_data_get_byte_order(exif);
  if (ExifEntry* e = exif_data_get_entry(exif, EXIF_TAG_ORIENTATION);
      e != nullptr && e->format == EXIF_FORMAT_SHORT && e->size >= 2) {
    const ExifShort o = exif_get_short(e->data, order);
    // The tag defines the values 1 to 8; another value leaves the orientation as the caller set
    // it.
    if (o >= 1 && o <= 8) info.orientation = o;
  }
  // An ASCII entry may lack its closing zero, so the length is bounded by the entry's size as well
  // as by the target's. A missing tag leaves the target empty.
  auto text = [&](ExifTag tag, char* to, size_t size) {
    ExifEntry* e = exif_data_get_entry(exif, tag);
    if (e == nullptr || e->format != EXIF_FORMAT_ASCII || e->data == nullptr) return;
    const size_t n =
        std::min<size_t>(strnlen(reinterpret_cast<const char*>(e->data), e->size), size - 1);
    std::memcpy(to, e->data, n);
    to[n] = '\0';
  };
  text(EXIF_TAG_IMAGE_DESCRIPTION, info.description, sizeof info.description);
  text(EXIF_TAG_MAKE, info.make, sizeof info.make);
  text(EXIF_TAG_MODEL, info.model, sizeof info.model);
  // Frees the entries as well, which is why the texts were copied out.
  exif_data_unref(exif);
}

class JpegImage : public Image {
 public:
  ~JpegImage() override {
    if (created_) jpeg_destroy_decompress(&jpeg_);
  }

  bool Open(const char* path, std::string& error) {
    file_ = OpenFile(path, error);
    if (!file_) return false;
    // The handlers are installed before ReadHeader creates the decompressor, because creating it
    // can already report an error.
    jpeg_.err = jpeg_std_error(&errors_.manager);
    errors_.manager.error_exit = OnJpegError;
    errors_.manager.output_message = OnJpegMessage;
    errors_.manager.emit_message = OnJpegWarning;
    if (!ReadHeader()) {
      error = errors_.message;
      return false;
    }
    std::string kind;
    // jpeg_read_header has put its own default into out_color_space; the choice here replaces it
    // and takes effect since decompression starts only at the first row.
    switch (jpeg_.jpeg_color_space) {
      case JCS_GRAYSCALE:
        jpeg_.out_color_space = JCS_GRAYSCALE;
        layout_ = Layout::kGray;
        kind = "8-bit gray";
        break;
      case JCS_CMYK:
      case JCS_YCCK:
        jpeg_.out_color_space = JCS_CMYK;
        // Names what Row hands on, not what libjpeg delivers: the four inks are turned into RGB
        // there.
        layout_ = Layout::kRgb;
        cmyk_ = true;
        kind = "CMYK colour, 8 bits per sample";
        break;
      default:
        jpeg_.out_color_space = JCS_RGB;
        layout_ = Layout::kRgb;
        kind = RgbKind(false, 8);
        break;
    }
    Copy(info.kind, sizeof info.kind, kind);
    info.orientation = 1;
    // Other data, such as XMP, also uses APP1 segments, so the signature is compared. The first
    // EXIF block counts, and the rest are not looked at.
    for (jpeg_saved_marker_ptr m = jpeg_.marker_list; m != nullptr; m = m->next) {
      if (m->marker == JPEG_APP0 + 1 && m->data_length > 6 &&
          std::memcmp(m->data, "Exif\0\0", 6) == 0) {
        ReadExif(m->data, m->data_length, info);
        break;
      }
    }
    // Unit 1 is dots per inch, unit 2 dots per centimetre: 118 x 2.54 = 299.72. Unit 0 gives only
    // an aspect ratio and is passed over.
    if (jpeg_.saw_JFIF_marker && (jpeg_.density_unit == 1 || jpeg_.density_unit == 2)) {
      const double per_inch = jpeg_.density_unit == 1 ? 1.0 : 2.54;
      info.xres = jpeg_.X_density * per_inch;
      info.yres = jpeg_.Y_density * per_inch;
    }
    SetSize(jpeg_.image_width, jpeg_.image_height);
    return true;
  }

  bool Row(uint8_t* pixels, std::string& error) override {
    if (!Decode(pixels)) {
      error = errors_.message;
      return false;
    }
    if (cmyk_) {
      // Adobe's CMYK JPEGs hold the inks inverted; each channel is
      // (1 - C)(1 - K), in 8-bit integers rounded.
      const bool inverted = jpeg_.saw_Adobe_marker;
      // Both ways of storing are first brought to "255 is no ink". A channel of 200 under a black
      // value of 128 then gives (25600 + 127) / 255 = 100.
      for (uint32_t x = 0; x < width_; ++x) {
        const uint8_t* p = cmykRow_.data() + 4 * x;
        const uint32_t k = inverted ? p[3] : 255 - p[3];
        for (int c = 0; c < 3; ++c) {
          const uint32_t ink = inverted ? p[c] : 255 - p[c];
          pixels[3 * x + c] = static_cast<uint8_t>((ink * k + 127) / 255);
        }
      }
    }
    return true;
  }

 private:
  bool ReadHeader() {
    if (setjmp(errors_.jump)) return false;
    jpeg_create_decompress(&jpeg_);
    created_ = true;
    jpeg_stdio_src(&jpeg_, file_.get());
    // Has to precede jpeg_read_header, which otherwise skips the segment. 0xFFFF is above the
    // longest data a segment can hold, so a block is kept whole.
    jpeg_save_markers(&jpeg_, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&jpeg_, TRUE);
    return true;
  }

  bool Decode(uint8_t* pixels) {
    if (cmyk_ && cmykRow_.empty()) cmykRow_.resize(static_cast<size_t>(width_) * 4);
    if (setjmp(errors_.jump)) return false;
    // Starts at the first row, so that a file of which only the header is wanted costs no
    // decoding, and the output colour space chosen in Open is in force.
    if (!started_) {
      jpeg_start_decompress(&jpeg_);
      started_ = true;
    }
    // CMYK needs four bytes per pixel and goes through a row of its own; the other kinds are
    // written straight to the caller's pixels.
    JSAMPROW row = cmyk_ ? cmykRow_.data() : pixels;
    if (jpeg_read_scanlines(&jpeg_, &row, 1) != 1) {
      std::snprintf(errors_.message, sizeof errors_.message, "the JPEG data ends early");
      return false;
    }
    return true;
  }

  File file_;
  jpeg_decompress_struct jpeg_{};
  JpegErrors errors_{};
  bool created_ = false;
  bool started_ = false;
  bool cmyk_ = false;
  std::vector<uint8_t> cmykRow_;
};

// ---- WebP -----------------------------------------------------------------

const char* WebpReason(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY:
      return "out of memory";
    case VP8_STATUS_INVALID_PARAM:
      return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR:
      return "WebP bitstream error";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return "unsupported WebP feature";
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return "the WebP data ends early";
    // Also reached with VP8_STATUS_OK, when Decode finds that the decoded size differs from the
    // header's.
    default:
      return "cannot decode the WebP image";
  }
}

class WebpImage : public Image {
 public:
  ~WebpImage() override {
    if (decoded_ != nullptr) WebPFree(decoded_);
  }

  bool Open(const char* path, std::string& error) {
    if (!ReadWhole(path, data_, error)) return false;
    const VP8StatusCode status = WebPGetFeatures(data_.data(), data_.size(), &features_);
    if (status != VP8_STATUS_OK) {
      error = WebpReason(status);
      return false;
    }
    // Opaque images are decoded as RGBA too; their alpha of 255 leaves the colours unchanged in
    // Next.
    layout_ = Layout::kRgba;
    Copy(info.kind, sizeof info.kind, RgbKind(features_.has_alpha, 8));
    SetSize(features_.width, features_.height);
    return true;
  }

  bool Row(uint8_t* pixels, std::string& error) override {
    // The whole picture is decoded at the first row and kept, and each call then copies one row of
    // width x 4 bytes.
    if (decoded_ == nullptr && !Decode(error)) return false;
    std::memcpy(pixels, decoded_ + static_cast<size_t>(next_++) * width_ * 4,
                static_cast<size_t>(width_) * 4);
    return true;
  }

 private:
  // The whole image, RGBA; of an animation, its first frame.
  bool Decode(std::string& error) {
    // The plain decoder does not take animated files, which go through the animation decoder
    // below.
    if (!features_.has_animation) {
      WebPDecoderConfig config;
      WebPInitDecoderConfig(&config);
      config.output.colorspace = MODE_RGBA;
      const VP8StatusCode status = WebPDecode(data_.data(), data_.size(), &config);
      // Row steps through memory by the header's width and length, so a decoded picture of another
      // size is turned down.
      if (status != VP8_STATUS_OK || static_cast<uint32_t>(config.output.width) != width_ ||
          static_cast<uint32_t>(config.output.height) != length_) {
        WebPFreeDecBuffer(&config.output);
        error = WebpReason(status);
        return false;
      }
      const size_t bytes = static_cast<size_t>(width_) * length_ * 4;
      // Both branches allocate with WebPMalloc, so that the destructor's WebPFree fits either.
      decoded_ = static_cast<uint8_t*>(WebPMalloc(bytes));
      const size_t stride = static_cast<size_t>(config.output.u.RGBA.stride);
      for (uint32_t y = 0; decoded_ != nullptr && y < length_; ++y) {
        // Copied row by row, as the library's stride may be longer than width x 4, while Row
        // expects rows without gaps.
        std::memcpy(decoded_ + y * width_ * 4, config.output.u.RGBA.rgba + y * stride, width_ * 4);
      }
      WebPFreeDecBuffer(&config.output);
      if (decoded_ == nullptr) error = "out of memory";
      return decoded_ != nullptr;
    }
    WebPAnimDecoderOptions options;
    WebPAnimDecoderOptionsInit(&options);
    options.color_mode = MODE_RGBA;
    // Refers to data_ without copying it, so data_ has to stay unchanged while the animation
    // decoder lives.
    const WebPData webp{data_.data(), data_.size()};
    WebPAnimDecoder* animation = WebPAnimDecoderNew(&webp, &options);
    WebPAnimInfo about;
    uint8_t* frame = nullptr;
    int timestamp = 0;
    // The order matters: about is filled by the second call and compared only if that succeeded,
    // and a frame is asked for only when the canvas has the expected size.
    const bool ok = animation != nullptr && WebPAnimDecoderGetInfo(animation, &about) &&
                    about.canvas_width == width_ && about.canvas_height == length_ &&
                    WebPAnimDecoderGetNext(animation, &frame, &timestamp);
    if (ok) {
      const size_t bytes = static_cast<size_t>(width_) * length_ * 4;
      decoded_ = static_cast<uint8_t*>(WebPMalloc(bytes));
      // The frame belongs to the animation decoder and goes with it below, so it is copied out
      // first.
      if (decoded_ != nullptr) std::memcpy(decoded_, frame, bytes);
    }
    WebPAnimDecoderDelete(animation);
    if (decoded_ == nullptr) error = "cannot decode the first frame of the WebP animation";
    return decoded_ != nullptr;
  }

  std::vector<uint8_t> data_;
  WebPBitstreamFeatures features_{};
  uint8_t* decoded_ = nullptr;
  uint32_t next_ = 0;
};

// ---- HEIF -----------------------------------------------------------------

uint64_t Be(const uint8_t* p, int bytes) {
  // Reads up to 8 bytes, highest first: 00 00 01 02 gives 258.
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
  return v;
}

// Whether the file's image properties (meta, iprp, ipco) hold a rotation
// (irot) or a mirroring (imir): the HEIF's own orientation, which libheif
// applies. Boxes are walked with every size checked against the bytes
// around them.
bool HasOwnTransformations(const std::vector<uint8_t>& file) {
  static constexpr const char* kPath[] = {"meta", "iprp", "ipco"};
  const uint8_t* at = file.data();
  const uint8_t* end = at + file.size();
  // depth counts how many names of kPath have been entered; at 3 the walk is among the properties
  // in ipco. The loop ends through the returns inside it.
  for (size_t depth = 0; depth <= 3;) {
    if (end - at < 8) return false;
    uint64_t size = Be(at, 4);
    size_t header = 8;
    // A size field of 1 means that the real size follows as 64 bits after the type; 0 means that
    // the box reaches to the end of what surrounds it.
    if (size == 1) {
      if (end - at < 16) return false;
      size = Be(at + 8, 8);
      header = 16;
    } else if (size == 0) {
      size = static_cast<uint64_t>(end - at);
    }
    // A box smaller than its own header would keep the walk from advancing, and one larger than
    // its surroundings would lead it out of them.
    if (size < header || size > static_cast<uint64_t>(end - at)) return false;
    const char* type = reinterpret_cast<const char*>(at + 4);
    if (depth == 3) {
      if (std::memcmp(type, "irot", 4) == 0 || std::memcmp(type, "imir", 4) == 0) return true;
    } else if (std::memcmp(type, kPath[depth], 4) == 0) {
      // meta is a full box: its version and flags come before its children.
      const size_t skip = header + (depth == 0 ? 4 : 0);
      if (size < skip) return false;
      // Entering a box narrows the range to its contents. The walk does not come back out, so the
      // first box of each name decides.
      end = at + size;
      at += skip;
      ++depth;
      continue;
    }
    at += size;
  }
  return false;
}

class HeifImage : public Image {
 public:
  // Released in the reverse order of creation, the context last.
  ~HeifImage() override {
    if (image_ != nullptr) heif_image_release(image_);
    if (handle_ != nullptr) heif_image_handle_release(handle_);
    if (context_ != nullptr) heif_context_free(context_);
  }

  bool Open(const char* path, std::string& error) {
    if (!ReadWhole(path, data_, error)) return false;
    context_ = heif_context_alloc();
    // libheif reads straight from data_, which must therefore not change or move while the context
    // exists. The destructor frees the context in its body, before the members go.
    heif_error e =
        heif_context_read_from_memory_without_copy(context_, data_.data(), data_.size(), nullptr);
    if (e.code == heif_error_Ok) e = heif_context_get_primary_image_handle(context_, &handle_);
    if (e.code != heif_error_Ok) {
      error = e.message;
      return false;
    }
    // A HEIF's own rotation and mirroring are the orientation viewers
    // follow, applied in decoding; only a file without them (as heif-enc
    // makes one from a photo) stands by its EXIF orientation.
    info.orientation = 1;
    heif_item_id exif = 0;
    // Asks for one block at most; an answer of 1 means that exif was filled in.
    if (heif_image_handle_get_list_of_metadata_block_IDs(handle_, "Exif", &exif, 1) == 1) {
      std::vector<uint8_t> block(heif_image_handle_get_metadata_size(handle_, exif));
      if (block.size() > 4 &&
          heif_image_handle_get_metadata(handle_, exif, block.data()).code == heif_error_Ok) {
        // The block starts with the offset of the TIFF header after it.
        const uint64_t offset = Be(block.data(), 4);
        // The offset counts from behind its own four bytes: 0 starts the copy at byte 4, 6 at byte
        // 10. It must leave at least one byte to copy.
        if (offset < block.size() - 4) {
          // ReadExif wants the signature in front, so it is put before the TIFF header whether or
          // not the block had one.
          std::vector<uint8_t> tiff{'E', 'x', 'i', 'f', 0, 0};
          tiff.insert(tiff.end(), block.begin() + 4 + static_cast<ptrdiff_t>(offset), block.end());
          ReadExif(tiff.data(), static_cast<unsigned>(tiff.size()), info);
        }
      }
    }
    // Must follow ReadExif, whose orientation it overrides: the decoded pixels are already turned,
    // and using both would turn them twice.
    if (HasOwnTransformations(data_)) info.orientation = 1;
    alpha_ = heif_image_handle_has_alpha_channel(handle_) != 0;
    const int bits = heif_image_handle_get_luma_bits_per_pixel(handle_);
    layout_ = alpha_ ? Layout::kRgba : Layout::kRgb;
    // The depth is for display; one that is not positive is shown as 8.
    Copy(info.kind, sizeof info.kind, RgbKind(alpha_, bits > 0 ? bits : 8));
    SetSize(heif_image_handle_get_width(handle_), heif_image_handle_get_height(handle_));
    return true;
  }

  bool Row(uint8_t* pixels, std::string& error) override {
    if (image_ == nullptr) {
      // Decoding happens at the first row. The interleaved formats asked for match layout_, 3 or 4
      // bytes per pixel.
      const heif_error e = heif_decode_image(
          handle_, &image_, heif_colorspace_RGB,
          alpha_ ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr);
      if (e.code != heif_error_Ok) {
        error = e.message;
        return false;
      }
      plane_ = heif_image_get_plane_readonly(image_, heif_channel_interleaved, &stride_);
      // Row copies by the size and layout set in Open, so the decoded plane has to agree with them
      // before the first copy.
      if (plane_ == nullptr ||
          heif_image_get_width(image_, heif_channel_interleaved) != static_cast<int>(width_) ||
          heif_image_get_height(image_, heif_channel_interleaved) != static_cast<int>(length_) ||
          heif_image_get_bits_per_pixel_range(image_, heif_channel_interleaved) != 8) {
        error = "the decoded HEIF image is not of 8-bit samples of the image's size";
        return false;
      }
    }
    // stride_ is the plane's row distance in bytes and may exceed the bytes copied.
    std::memcpy(pixels, plane_ + static_cast<size_t>(next_++) * stride_,
                static_cast<size_t>(width_) * Channels(layout_));
    return true;
  }

 private:
  std::vector<uint8_t> data_;
  heif_context* context_ = nullptr;
  heif_image_handle* handle_ = nullptr;
  heif_image* image_ = nullptr;
  const uint8_t* plane_ = nullptr;
  int stride_ = 0;
  bool alpha_ = false;
  uint32_t next_ = 0;
};

// ---- BMP ------------------------------------------------------------------

uint32_t Le(const std::vector<uint8_t>& b, size_t at, int bytes) {
  // Reads lowest byte first, from the last byte down: 2C 01 gives 300. The caller must have
  // checked that at + bytes lies within b.
  uint32_t v = 0;
  for (int i = bytes; i-- > 0;) v = v << 8 | b[at + i];
  return v;
}

class BmpImage : public Image {
 public:
  ~BmpImage() override {
    if (pixbuf_ != nullptr) g_object_unref(pixbuf_);
  }

  bool Open(const char* path, std::string& error) {
    if (!ReadWhole(path, data_, error)) return false;
    // The file header and the size, depth and resolution of the header
    // after it, as gdk-pixbuf gives none of the depth.
    if (data_.size() < 26) {
      error = "the BMP header ends early";
      return false;
    }
    // The length of the header behind the 14-byte file header, which also tells its kind: 12 is
    // the oldest, with 16-bit width and height and no resolution.
    const uint32_t dib = Le(data_, 14, 4);
    uint32_t width, length, bits;
    if (dib == 12) {
      width = Le(data_, 18, 2);
      length = Le(data_, 20, 2);
      bits = Le(data_, 24, 2);
    } else {
      // The last field read without a check of its own, the vertical resolution, ends at byte 46.
      if (data_.size() < 46) {
        error = "the BMP header ends early";
        return false;
      }
      const int32_t w = static_cast<int32_t>(Le(data_, 18, 4));
      const int32_t h = static_cast<int32_t>(Le(data_, 22, 4));
      width = w < 0 ? 0 : static_cast<uint32_t>(w);
      // A negative height marks rows stored from the top down, and its size is what counts: -100
      // becomes 100. Subtracting as unsigned also holds for the lowest 32-bit value, which has no
      // positive counterpart.
      length = h < 0 ? 0u - static_cast<uint32_t>(h) : static_cast<uint32_t>(h);
      bits = Le(data_, 28, 2);
      // Stored per metre: 2835 x 0.0254 is about 72 per inch.
      info.xres = Le(data_, 38, 4) * 0.0254;
      info.yres = Le(data_, 42, 4) * 0.0254;
      // The colour table lies between the headers and the pixels: a count
      // of colours beyond that is damage (and would have the decoder make a
      // table of gigabytes).
      // (A 40-byte header may be followed by 12 or 16 bytes of bit masks.)
      const uint32_t compression = Le(data_, 30, 4);
      const uint64_t masks = dib != 40 ? 0 : compression == 3 ? 12 : compression == 6 ? 16 : 0;
      // The count of colours ends at byte 50, so a shorter file is taken to have none.
      const uint64_t colours = data_.size() >= 50 ? Le(data_, 46, 4) : 0;
      // With a 40-byte header, no masks and 256 colours the table ends at 14 + 40 + 1024 = 1078,
      // which may not lie past the pixel offset stored at byte 10. The sum is made in 64 bits, as
      // four times the count can exceed 32.
      const uint64_t end = 14 + static_cast<uint64_t>(dib) + masks + 4 * colours;
      if (end > Le(data_, 10, 4) || end > data_.size()) {
        error = "the BMP colour table runs past its pixel data";
        return false;
      }
    }
    // Rows without compression (BI_RGB) must all be there: gdk-pixbuf
    // gives a cut file's missing rows as black.
    if (dib >= 40 && Le(data_, 30, 4) == 0) {
      // Rows are padded to 4 bytes. Ten pixels of 24 bits make 240 bits, so 8 words or 32 bytes;
      // five such rows after an offset of 54 need 214 bytes.
      const uint64_t needed =
          Le(data_, 10, 4) + (static_cast<uint64_t>(width) * bits + 31) / 32 * 4 * length;
      if (data_.size() < needed) {
        error = "the BMP pixel data ends early (" + std::to_string(data_.size()) + " of " +
                std::to_string(needed) + " bytes)";
        return false;
      }
    }
    // gdk-pixbuf delivers these as RGB too; Next turns them back into bits.
    info.bilevel = bits == 1;
    Copy(info.kind, sizeof info.kind,
         bits <= 8 ? BitsKind(bits, "palette colour")
                   : "RGB colour, " + std::to_string(bits) + " bits per pixel");
    SetSize(width, length);
    return true;
  }

  bool Row(uint8_t* pixels, std::string& error) override {
    if (pixbuf_ == nullptr && !Decode(error)) return false;
    std::memcpy(pixels, gdk_pixbuf_read_pixels(pixbuf_) + static_cast<size_t>(next_++) * stride_,
                static_cast<size_t>(width_) * Channels(layout_));
    return true;
  }

 private:
  bool Decode(std::string& error) {
    GError* failure = nullptr;
    // Naming the type keeps the loader from choosing a decoder by the file's contents.
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("bmp", &failure);
    // Closing completes the decoding and can fail like writing, so the picture is fetched only
    // after both have succeeded.
    if (loader != nullptr &&
        gdk_pixbuf_loader_write(loader, data_.data(), data_.size(), &failure) &&
        gdk_pixbuf_loader_close(loader, &failure)) {
      pixbuf_ = gdk_pixbuf_loader_get_pixbuf(loader);
      // The pixbuf belongs to the loader, which is released below; a reference of its own keeps it
      // until the destructor.
      if (pixbuf_ != nullptr) g_object_ref(pixbuf_);
    } else if (loader != nullptr && failure != nullptr) {
      // A loader has to be closed before its last reference goes, after a failed write as well.
      // The first error is kept and this one ignored.
      gdk_pixbuf_loader_close(loader, nullptr);
    }
    if (loader != nullptr) g_object_unref(loader);
    if (failure != nullptr) {
      error = failure->message;
      g_error_free(failure);
      return false;
    }
    if (pixbuf_ == nullptr || gdk_pixbuf_get_width(pixbuf_) != static_cast<int>(width_) ||
        gdk_pixbuf_get_height(pixbuf_) != static_cast<int>(length_) ||
        gdk_pixbuf_get_bits_per_sample(pixbuf_) != 8) {
      error = "the BMP image does not decode to its header's size";
      return false;
    }
    layout_ = gdk_pixbuf_get_has_alpha(pixbuf_) ? Layout::kRgba : Layout::kRgb;
    // Row copies width x Channels(layout_) bytes, so the pixbuf's real channel count must be the
    // same.
    if (static_cast<size_t>(gdk_pixbuf_get_n_channels(pixbuf_)) != Channels(layout_)) {
      error = "the BMP image decodes to unexpected channels";
      return false;
    }
    stride_ = static_cast<size_t>(gdk_pixbuf_get_rowstride(pixbuf_));
    return true;
  }

  std::vector<uint8_t> data_;
  GdkPixbuf* pixbuf_ = nullptr;
  size_t stride_ = 0;
  uint32_t next_ = 0;
};

// ---- PNM ------------------------------------------------------------------

// libnetpbm reports through one process-wide function and ends the call
// with a jump to the buffer set last.
char pnmMessage[256];
// The text goes into one buffer for the whole process, so Open and Row copy it out as soon as a
// call has failed.
void OnPnmError(const char* text) { std::snprintf(pnmMessage, sizeof pnmMessage, "%s", text); }

class PnmImage : public Image {
 public:
  ~PnmImage() override {
    if (xels_ != nullptr) pnm_freerow(xels_);
  }

  bool Open(const char* path, std::string& error) {
    file_ = OpenFile(path, error);
    if (!file_) return false;
    int columns = 0, rows = 0;
    if (!ReadHeader(columns, rows)) {
      error = pnmMessage;
      return false;
    }
    std::string kind;
    const std::string samples =
        maximum_ == 255 ? "8 bits per sample" : "samples up to " + std::to_string(maximum_);
    // The macro folds the plain and raw variants of a format into one type.
    switch (PNM_FORMAT_TYPE(format_)) {
      case PBM_TYPE:
        // A set bit is black in PBM as in the output, so its rows need no inversion.
        layout_ = Layout::kBitsBlack;
        info.bilevel = 1;
        kind = "bilevel";
        break;
      case PGM_TYPE:
        layout_ = Layout::kGray;
        kind = maximum_ == 255 ? "8-bit gray" : "gray, " + samples;
        break;
      default:
        layout_ = Layout::kRgb;
        kind = "RGB colour, " + samples;
        break;
    }
    Copy(info.kind, sizeof info.kind, kind);
    SetSize(static_cast<uint32_t>(columns), static_cast<uint32_t>(rows));
    return true;
  }

  bool Row(uint8_t* pixels, std::string& error) override {
    if (!ReadRow(pixels)) {
      error = pnmMessage;
      return false;
    }
    // ReadRow has already put packed rows into pixels; what follows reads xels_, which is not
    // allocated for them.
    if (layout_ == Layout::kBitsBlack) return true;
    for (uint32_t x = 0; x < width_; ++x) {
      if (layout_ == Layout::kGray) {
        pixels[x] = Scaled(PNM_GET1(xels_[x]), maximum_);
      } else {
        pixels[3 * x] = Scaled(PPM_GETR(xels_[x]), maximum_);
        pixels[3 * x + 1] = Scaled(PPM_GETG(xels_[x]), maximum_);
        pixels[3 * x + 2] = Scaled(PPM_GETB(xels_[x]), maximum_);
      }
    }
    return true;
  }

 private:
  bool ReadHeader(int& columns, int& rows) {
    jmp_buf jump;
    jmp_buf* before = nullptr;
    pm_setusererrormsgfn(OnPnmError);
    // Makes jump the target of libnetpbm's errors and keeps the former one in before. Both ways
    // out restore it, since jump ends with this function and a later error must not land in it.
    pm_setjmpbufsave(&jump, &before);
    if (setjmp(jump)) {
      pm_setjmpbuf(before);
      return false;
    }
    pixval maximum = 1;
    pnm_readpnminit(file_.get(), &columns, &rows, &maximum, &format_);
    maximum_ = maximum;
    pm_setjmpbuf(before);
    return true;
  }

  bool ReadRow(uint8_t* pixels) {
    jmp_buf jump;
    jmp_buf* before = nullptr;
    pm_setusererrormsgfn(OnPnmError);
    pm_setjmpbufsave(&jump, &before);
    if (setjmp(jump)) {
      pm_setjmpbuf(before);
      return false;
    }
    // Allocated after setjmp, because pnm_allocrow reports failure by the same jump. The row is
    // reused until the destructor frees it.
    if (layout_ != Layout::kBitsBlack && xels_ == nullptr) xels_ = pnm_allocrow(width_);
    if (layout_ == Layout::kBitsBlack) {
      pbm_readpbmrow_packed(file_.get(), pixels, static_cast<int>(width_), format_);
    } else {
      pnm_readpnmrow(file_.get(), xels_, static_cast<int>(width_), maximum_, format_);
    }
    pm_setjmpbuf(before);
    return true;
  }

  File file_;
  int format_ = 0;
  uint32_t maximum_ = 1;
  xel* xels_ = nullptr;
};

// ---- GIF ------------------------------------------------------------------

class GifImage : public Image {
 public:
  ~GifImage() override {
    int ignored;
    if (gif_ != nullptr) DGifCloseFile(gif_, &ignored);
  }

  bool Open(const char* path, std::string& error) {
    int code = 0;
    gif_ = DGifOpenFileName(path, &code);
    if (gif_ == nullptr) return Fail(code, error);
    // The records up to the first image's descriptor; of them the graphic
    // control extension tells the transparent entry.
    for (;;) {
      GifRecordType type;
      if (DGifGetRecordType(gif_, &type) == GIF_ERROR) return Fail(gif_->Error, error);
      if (type == TERMINATE_RECORD_TYPE) {
        error = "the GIF file holds no image";
        return false;
      }
      if (type == IMAGE_DESC_RECORD_TYPE) break;
      if (type != EXTENSION_RECORD_TYPE) continue;
      int function = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif_, &function, &block) == GIF_ERROR) return Fail(gif_->Error, error);
      bool first = true;
      while (block != nullptr) {
        // Only an extension's first block holds the control data; block[0] is its length and the
        // data follow. If several such extensions precede the image, the last one readable counts.
        if (first && function == GRAPHICS_EXT_FUNC_CODE) {
          GraphicsControlBlock control;
          if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) {
            transparent_ = control.TransparentColor;
          }
        }
        first = false;
        if (DGifGetExtensionNext(gif_, &block) == GIF_ERROR) return Fail(gif_->Error, error);
      }
    }
    if (DGifGetImageDesc(gif_) == GIF_ERROR) return Fail(gif_->Error, error);
    // The image's own table takes precedence over the one shared by the whole file.
    map_ = gif_->Image.ColorMap != nullptr ? gif_->Image.ColorMap : gif_->SColorMap;
    if (map_ == nullptr) {
      error = "the GIF image has no colour table";
      return false;
    }
    info.bilevel = map_->BitsPerPixel == 1;
    Copy(info.kind, sizeof info.kind, BitsKind(map_->BitsPerPixel, "palette colour"));
    layout_ = Layout::kRgba;
    // The page is the logical screen, not the frame, which may be smaller, larger or placed off
    // its corner.
    SetSize(gif_->SWidth, gif_->SHeight);
    return true;
  }

  bool Row(uint8_t* pixels, std::string& error) override {
    if (frame_.empty() && !Decode(error)) return false;
    const GifImageDesc& d = gif_->Image;
    const uint32_t y = next_++;
    for (uint32_t x = 0; x < width_; ++x) {
      uint8_t* p = pixels + 4 * x;
      // Each pixel starts as transparent white and becomes opaque only where the frame has a
      // visible entry; what the frame does not cover thus comes out white.
      p[0] = p[1] = p[2] = 255;
      p[3] = 0;
      // Tested before subtracting, as the unsigned differences below would wrap for pixels left of
      // or above the frame.
      if (x < static_cast<uint32_t>(d.Left) || y < static_cast<uint32_t>(d.Top)) continue;
      const uint32_t fx = x - d.Left, fy = y - d.Top;
      if (fx >= shownWidth_ || fy >= shownHeight_) continue;
      const int index = frame_[static_cast<size_t>(fy) * shownWidth_ + fx];
      // An index outside the colour table is treated like the transparent one rather than looked
      // up.
      if (index == transparent_ || index >= map_->ColorCount) continue;
      const GifColorType& c = map_->Colors[index];
      p[0] = c.Red;
      p[1] = c.Green;
      p[2] = c.Blue;
      p[3] = 255;
    }
    return true;
  }

 private:
  bool Fail(int code, std::string& error) {
    const char* text = GifErrorString(code);
    error = text != nullptr ? text : "cannot decode the GIF image";
    return false;
  }

  // Keeps only the part of the frame that lies on the logical screen: a
  // frame may declare a size far beyond the screen (up to 65535 x 65535),
  // and the screen is what the page shows and what the size rule bounds.
  bool Decode(std::string& error) {
    const GifImageDesc& d = gif_->Image;
    if (d.Width <= 0 || d.Height <= 0 || d.Left < 0 || d.Top < 0) {
      error = "the GIF image has no pixels";
      return false;
    }
    const auto left = static_cast<uint32_t>(d.Left), top = static_cast<uint32_t>(d.Top);
    // A frame 5 wide at column 8 of a screen 10 wide keeps 2 columns; one that starts beyond the
    // screen keeps none.
    shownWidth_ = left < width_ ? std::min<uint32_t>(d.Width, width_ - left) : 0;
    shownHeight_ = top < length_ ? std::min<uint32_t>(d.Height, length_ - top) : 0;
    // The extra element keeps frame_ from being empty when no part of the frame is on the screen;
    // Row takes an empty frame_ to mean that nothing has been decoded yet.
    frame_.assign(static_cast<size_t>(shownWidth_) * shownHeight_ + 1, 0);
    // Holds a full line of the frame, since the library is asked for whole lines; only the visible
    // start is copied.
    std::vector<GifByteType> line(static_cast<size_t>(d.Width));
    auto decode = [&](int row) {
      if (DGifGetLine(gif_, line.data(), d.Width) != GIF_OK) return false;
      // Interlaced data bring later visible rows after hidden ones, so hidden rows are decoded too
      // and then dropped.
      if (static_cast<uint32_t>(row) < shownHeight_) {
        std::memcpy(frame_.data() + static_cast<size_t>(row) * shownWidth_, line.data(),
                    shownWidth_);
      }
      return true;
    };
    bool ok = true;
    if (d.Interlace) {
      // The four passes of GIF interlacing. For 10 rows the data hold rows 0, 8, then 4, then 2,
      // 6, then 1, 3, 5, 7, 9.
      static constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4 && ok; ++pass) {
        for (int row = kStart[pass]; row < d.Height && ok; row += kStep[pass]) ok = decode(row);
      }
    } else {
      // Rows below the screen are never shown: the decoding stops there.
      for (int row = 0; row < static_cast<int>(shownHeight_) && ok; ++row) ok = decode(row);
    }
    if (!ok) return Fail(gif_->Error, error);
    return true;
  }

  GifFileType* gif_ = nullptr;
  ColorMapObject* map_ = nullptr;
  int transparent_ = NO_TRANSPARENT_COLOR;
  std::vector<GifByteType> frame_;  // the frame's part on the screen
  uint32_t shownWidth_ = 0, shownHeight_ = 0;
  uint32_t next_ = 0;
};

// ---- The table ------------------------------------------------------------

template <typename T>
Image* OpenAs(const char* path, std::string& error) {
  // Held by a unique_ptr until Open succeeds, so a failure or an exception still frees what was
  // opened. After release the handle's holder owns it.
  auto image = std::make_unique<T>();
  if (!image->Open(path, error)) return nullptr;
  return image.release();
}

// Returns a handle for NextRow and CloseImage, with info filled; or null, with the reason in error
// and info left as it was.
void* OpenImage(const char* path, VorRasterInfo* info, char* error, size_t size) {
  std::string reason;
  Image* image = nullptr;
  try {
    uint8_t head[64];
    size_t n = 0;
    // The file is closed again right after this read, and the decoder opens it anew by its path. A
    // file shorter than 64 bytes just gives a smaller n.
    if (File file = OpenFile(path, reason)) n = std::fread(head, 1, sizeof head, file.get());
    const RasterFormat format =
        reason.empty() ? vorconvert::RasterFormatOf(head, n) : RasterFormat::kNone;
    const char* name = "";
    switch (format) {
      case RasterFormat::kPng:
        image = OpenAs<PngImage>(path, reason), name = "PNG";
        break;
      case RasterFormat::kJpeg:
        image = OpenAs<JpegImage>(path, reason), name = "JPEG";
        break;
      case RasterFormat::kWebp:
        image = OpenAs<WebpImage>(path, reason), name = "WebP";
        break;
      case RasterFormat::kHeif:
        image = OpenAs<HeifImage>(path, reason), name = "HEIF";
        break;
      case RasterFormat::kBmp:
        image = OpenAs<BmpImage>(path, reason), name = "BMP";
        break;
      case RasterFormat::kPnm:
        image = OpenAs<PnmImage>(path, reason), name = "PNM";
        break;
      case RasterFormat::kGif:
        image = OpenAs<GifImage>(path, reason), name = "GIF";
        break;
      default:
        // A reason from OpenFile comes here too, through kNone, and is kept.
        if (reason.empty()) reason = "not an image of a raster format that is read";
        break;
    }
    if (image != nullptr) {
      if (image->info.orientation == 0) image->info.orientation = 1;
      Copy(image->info.format, sizeof image->info.format, name);
      *info = image->info;
    }
  } catch (const std::exception& e) {
    // Exceptions such as a failed allocation stop here and become text, as the caller holds a
    // plain function pointer and expects null on failure.
    delete image;
    image = nullptr;
    reason = std::string("cannot decode: ") + e.what();
  }
  if (image == nullptr) CopyReason(error, size, reason);
  return image;
}

// Returns 1 with row filled, or 0 with a reason in error, also when asked for more rows than the
// image has.
int NextRow(void* image, uint8_t* row, char* error, size_t size) {
  std::string reason;
  try {
    if (static_cast<Image*>(image)->Next(row, reason)) return 1;
  } catch (const std::exception& e) {
    reason = std::string("cannot decode: ") + e.what();
  }
  // Some failures may bring no text of their own; the caller still gets one.
  CopyReason(error, size, reason.empty() ? "cannot decode the image" : reason);
  return 0;
}

void CloseImage(void* image) { delete static_cast<Image*>(image); }

// A constant with static storage, so the pointer VorRasterEntry returns stays valid as long as
// this code is loaded.
constexpr VorRasterDecoders kDecoders{kVorRasterVersion, OpenImage, NextRow, CloseImage};

}  // namespace

extern "C" const VorRasterDecoders* VorRasterEntry() { return &kDecoders; }
