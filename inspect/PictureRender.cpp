#include "inspect/PictureRender.h"

#include <png.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "host/Files.h"

namespace PictureRender {

namespace {

// What the encoder's callbacks leave for Render to act on. libpng leaves a
// callback only by returning or by its long jump, so a stop raised inside
// FIO (Ctrl-C) is carried across and raised again on this side.
struct Sink {
  FIO::Handle out = -1;
  bool toStandardOutput = false;
  bool writeFailed = false;
  std::string refusal;  // the file layer's reason when a write was refused outright
  std::exception_ptr stop;
  char message[128] = {};
};

void WriteData(png_structp png, png_bytep data, size_t length) {
  Sink* sink = static_cast<Sink*>(png_get_io_ptr(png));
  try {
    while (length > 0 && !sink->writeFailed) {
      const uint16_t n = static_cast<uint16_t>(std::min<size_t>(length, 32768));
      FIO::WriteBlock(sink->out, data, n);
      sink->writeFailed = FIO::LastCount != n;
      if (FIO::FileResult != 0) sink->refusal = FIO::LastErrorText();
      data += n;
      length -= n;
    }
  } catch (...) {
    sink->stop = std::current_exception();
  }
  if (sink->writeFailed || sink->stop) png_error(png, "write failed");
}

void Flush(png_structp) {}

// Standard output as the file layer knows it: the handle it is open on
// from the start, written where it stands (a pipe takes no position).
constexpr FIO::Handle kStandardOutputHandle = 1;

void OnError(png_structp png, png_const_charp message) {
  Sink* sink = static_cast<Sink*>(png_get_error_ptr(png));
  std::strncpy(sink->message, message, sizeof sink->message - 1);
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

// Frees libpng's state however Render is left.
struct Encoder {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~Encoder() {
    if (png != nullptr) png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
  }
};

enum class Outcome { kDone, kRowMissing, kFailed };

// The long jump of a libpng failure lands here; nothing with a destructor
// lives in this frame or in the ones it skips.
Outcome Encode(png_structp png, png_infop info, const PictureFile::Plan& plan,
               PictureFile::Rows& rows, uint8_t* gray) {
  if (setjmp(png_jmpbuf(png))) return Outcome::kFailed;
  png_set_IHDR(png, info, plan.width, plan.length, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // A rendering is for looking at: fast compression, and no row filters,
  // which do little for pixels of two or four gray values. A noisy page of
  // 65,535 rows then encodes in seconds rather than a quarter of a minute.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_compression_level(png, 1);
  png_write_info(png, info);
  for (uint32_t r = 0; r < plan.length; ++r) {
    if (!rows.Next(gray)) return Outcome::kRowMissing;
    png_write_row(png, gray);
  }
  png_write_end(png, nullptr);
  return Outcome::kDone;
}

}  // namespace

bool Render(const PictureFile::Picture& picture, const PictureFile::Plan& plan,
            const std::string& outName, Failure& failure) {
  failure = Failure{};
  Sink sink;
  sink.toStandardOutput = outName == kStandardOutput;
  const std::string shown =
      sink.toStandardOutput ? std::string("standard output") : PictureFile::Shown(outName);
  sink.out = sink.toStandardOutput ? kStandardOutputHandle : host::CreateForWriting(outName);
  if (sink.out < 0) {
    const std::string reason = FIO::LastErrorText();
    failure = {Failure::kCannotCreate,
               "cannot create " + shown + ": " + (reason.empty() ? "cannot be written" : reason)};
    return false;
  }
  Encoder enc;
  enc.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, OnError, OnWarning);
  if (enc.png != nullptr) enc.info = png_create_info_struct(enc.png);
  Outcome outcome = Outcome::kFailed;
  if (enc.info != nullptr) {
    png_set_write_fn(enc.png, &sink, WriteData, Flush);
    std::vector<uint8_t> gray(plan.width);
    PictureFile::Rows rows(picture, plan);
    outcome = Encode(enc.png, enc.info, plan, rows, gray.data());
  }
  if (!sink.toStandardOutput) FIO::Close(sink.out);
  if (outcome == Outcome::kDone) return true;
  if (!sink.toStandardOutput) {
    std::error_code ignored;
    std::filesystem::remove(outName, ignored);
  }
  if (sink.stop) std::rethrow_exception(sink.stop);
  if (outcome == Outcome::kRowMissing) {
    failure = {Failure::kRowsMissing, PictureFile::Shown(picture.name) + ": level " +
                                          std::to_string(plan.level) +
                                          ": rows lie outside the file"};
  } else if (sink.writeFailed) {
    // The file layer's reason for a short write is only a guess at its cause;
    // a refusal (a closed standard output) has a reason of its own.
    failure = {Failure::kWriteFailed,
               "cannot write " + shown + ": " +
                   (sink.refusal.empty() ? "short write (the disk is full or the file too large)"
                                         : sink.refusal)};
  } else {
    failure = {Failure::kEncoder, shown + ": cannot encode: " + sink.message};
  }
  return false;
}

}  // namespace PictureRender
