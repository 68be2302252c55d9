// picinspect: lists, checks, renders and shows picture files.
//
//   picinspect info FILE...               the six levels, their data and texts
//   picinspect check FILE...              every fault, one line each; exit 1 if any
//   picinspect render FILE LEVEL OUT.png  one level as an 8-bit grayscale image
//                                         (OUT.png "-": to standard output)
//   picinspect render FILE --all DIR      all six, as DIR/level0.png .. level5.png
//   picinspect gallery OUTDIR PICTURE... [--report FILE] [--level0]
//                                         a static site to look at many pictures
//
// Reports go to standard output; a failure is one line on standard error,
// "picinspect: " and what went wrong, and exit code 1; a usage error exits
// with 2.

#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "Version.h"
#include "inspect/PictureCheck.h"
#include "inspect/PictureFile.h"
#include "inspect/PictureInfo.h"
#include "inspect/PictureRender.h"
#include "system/System.h"
#include "gallery/Gallery.h"

namespace {

namespace P = PictureFormat;
using PictureFile::Shown;

constexpr int kUsageError = 2;

// What the command line asked for, checked before the run begins.
struct Request {
  std::string command;
  std::vector<std::string> files;  // info, check; render: FILE [LEVEL OUT]
  std::string allDir;              // render --all
  uint16_t level = 0;
  std::string galleryDir;
  std::string report;
  bool level0 = false;
};

Request request;
int exitCode = 0;

void Say(const std::string& text) { std::fputs(text.c_str(), stdout); }

void Fail(const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "picinspect: %s\n", message.c_str());
  exitCode = 1;
}

// Opens name for info and render, which need at least level 0's directory
// to make sense of the file; false after saying why not.
bool OpenPicture(const std::string& name, PictureFile::Picture& picture) {
  switch (PictureFile::Open(name, picture)) {
    case PictureFile::Opened::kCannotOpen:
      Fail(PictureFile::CannotOpen(name));
      return false;
    case PictureFile::Opened::kNotPicture:
      Fail(Shown(name) + " is not a picture file");
      return false;
    case PictureFile::Opened::kOk:
      break;
  }
  if (picture.size < P::kHeaderSize || picture.entryCount[0] != P::kEntryCount) {
    PictureFile::Close(picture);
    Fail(Shown(name) + " is not a picture file");
    return false;
  }
  return true;
}

void Info() {
  for (const std::string& file : request.files) {
    PictureFile::Picture picture;
    if (!OpenPicture(file, picture)) continue;
    if (request.files.size() > 1 && &file != &request.files.front()) Say("\n");
    Say(Shown(file) + ": " + PictureInfo::Describe(picture));
    PictureFile::Close(picture);
  }
}

void Check() {
  for (const std::string& file : request.files) {
    PictureCheck::FileReport report = PictureCheck::CheckFile(file);
    if (report.verdict == PictureCheck::Verdict::kCannotOpen) {
      Fail(report.lines.front());
      continue;
    }
    if (report.verdict != PictureCheck::Verdict::kSound) exitCode = 1;
    for (const std::string& line : report.lines) Say(line + "\n");
  }
}

enum class Rendered { kDone, kEmpty, kFailed };

Rendered RenderLevel(const std::string& file, const PictureFile::Picture& picture, uint16_t level,
                     const std::string& out) {
  PictureFile::Plan plan;
  const std::string why = PictureFile::PlanLevel(picture, level, plan);
  if (!why.empty()) {
    Fail(Shown(file) + ": " + why);
    return Rendered::kFailed;
  }
  if (plan.width == 0 || plan.length == 0) return Rendered::kEmpty;
  PictureRender::Failure failure;
  if (!PictureRender::Render(picture, plan, out, failure)) {
    Fail(failure.line);
    return Rendered::kFailed;
  }
  const std::string done = "level " + std::to_string(level) + ": " + std::to_string(plan.width) +
                           " x " + std::to_string(plan.length) + " pixels written to ";
  if (out == PictureRender::kStandardOutput) {
    // Standard output holds the image and nothing else.
    std::fprintf(stderr, "picinspect: %sstandard output\n", done.c_str());
  } else {
    Say(done + Shown(out) + "\n");
  }
  return Rendered::kDone;
}

void Render() {
  const std::string& file = request.files.front();
  PictureFile::Picture picture;
  if (!OpenPicture(file, picture)) return;
  if (request.allDir.empty()) {
    const std::string& out = request.files[2];
    if (RenderLevel(file, picture, request.level, out) == Rendered::kEmpty) {
      Fail("level " + std::to_string(request.level) + " of " + Shown(file) +
           " is empty: nothing to render");
    }
    PictureFile::Close(picture);
    return;
  }
  // The folder is made when missing; whether it is usable shows when the
  // first image is created in it.
  const std::string& out = request.allDir;
  const std::string dir = out.back() == '/' ? out : out + "/";
  std::error_code ignored;
  std::filesystem::create_directory(out, ignored);
  for (uint16_t k = 0; k < P::kLevelCount; ++k) {
    const std::string name = dir + "level" + std::to_string(k) + ".png";
    const Rendered r = RenderLevel(file, picture, k, name);
    if (r == Rendered::kFailed) break;
    if (r == Rendered::kEmpty) {
      Say("level " + std::to_string(k) + ": empty, " + Shown(name) + " not written\n");
    }
  }
  PictureFile::Close(picture);
}

void MakeGallery() {
  Gallery::Request g;
  g.outDir = request.galleryDir;
  g.level0 = request.level0;
  if (!request.report.empty()) {
    std::string error;
    if (!Gallery::ReadReport(request.report, g, error)) {
      Fail(error);
      return;
    }
  }
  for (const std::string& file : request.files) g.pictures.push_back({file, "", "", 0});
  Gallery::Progress progress = Gallery::Progress::kOnTerminal;
  const Gallery::Outcome outcome = Gallery::Make(g, progress);
  if (!outcome.error.empty()) {
    Fail(outcome.error);
    return;
  }
  if (outcome.stopSignal != 0) {  // stopped: as any stop of the program, exit 1 and no summary
    exitCode = 1;
    return;
  }
  Say(outcome.summary + "\n");
  if (outcome.unreadable > 0) exitCode = 1;
}

void Body() {
  if (request.command == "info") Info();
  if (request.command == "check") Check();
  if (request.command == "render") Render();
  if (request.command == "gallery") MakeGallery();
  std::fflush(stdout);
}

int UsageError(const std::string& what) {
  std::fprintf(stderr, "picinspect: %s\nRun 'picinspect --help' for more information.\n",
               what.c_str());
  return kUsageError;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Lists, checks, renders and shows picture files.", "picinspect"};
  app.set_version_flag("--version", std::string("picinspect ") + TIFF2VOR_VERSION);
  app.require_subcommand(1);
  app.footer(
      "Reports go to standard output, failures to standard error.\n"
      "Exit status: 0 done, 1 a file could not be read, checked or written, 2 a usage error.");

  CLI::App* info = app.add_subcommand("info", "The six levels of each file, their data and texts");
  info->add_option("FILE", request.files, "Picture files")->required();

  CLI::App* check = app.add_subcommand("check", "Every fault of each file, one line each");
  check->add_option("FILE", request.files, "Picture files")->required();

  CLI::App* render = app.add_subcommand(
      "render", "One level as an 8-bit grayscale PNG image (FILE LEVEL OUT.png; OUT.png - for "
                "standard output), or all six (FILE --all DIR)");
  render->add_option("ARGS", request.files,
                     "FILE, then LEVEL (0 to 5) and OUT.png (-: standard output)")
      ->required();
  render->add_option("--all", request.allDir, "Write all six levels as DIR/level0.png ...");

  CLI::App* gallery = app.add_subcommand(
      "gallery", "A static site in OUTDIR: a tile per picture, a page per picture");
  gallery->add_option("OUTDIR", request.galleryDir, "The site's folder, made when missing")
      ->required();
  gallery->add_option("PICTURE", request.files, "Picture files, in the order shown");
  gallery->add_option("--report", request.report,
                      "A batch report (JSON Lines): its converted and skipped pictures, and "
                      "its refused and failed pages listed at the top");
  gallery->add_flag("--level0", request.level0,
                    "Render level 0 too (full size; slower), linked from each page");

  const std::string first = argc > 1 ? argv[1] : "";
  if (!first.empty() && first[0] != '-' && first != "info" && first != "check" &&
      first != "render" && first != "gallery") {
    return UsageError("unknown command \"" + first +
                      "\": give info, check, render or gallery");
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version: standard output
    return UsageError(e.what());
  }
  request.command = app.get_subcommands().front()->get_name();
  if (request.command == "render") {
    const size_t want = request.allDir.empty() ? 3 : 1;
    if (request.files.size() != want) {
      return UsageError(request.allDir.empty()
                            ? "render takes FILE LEVEL OUT.png, or FILE --all DIR"
                            : "render --all DIR takes one FILE");
    }
    if (request.allDir.empty()) {
      const std::string& level = request.files[1];
      if (level.size() != 1 || level[0] < '0' || level[0] >= '0' + P::kLevelCount) {
        return UsageError("LEVEL " + level + " is out of range: give 0 to 5");
      }
      request.level = static_cast<uint16_t>(level[0] - '0');
    }
  }
  if (request.command == "gallery" && request.files.empty() && request.report.empty()) {
    return UsageError("gallery takes OUTDIR and at least one PICTURE or --report FILE");
  }
  const int code = System::Run(argc, argv, Body);
  return code != 0 ? code : exitCode;
}
