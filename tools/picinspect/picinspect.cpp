// picinspect: lists, checks and renders picture files.
//
//   picinspect info FILE                 the six levels, their data and texts
//   picinspect check FILE                every fault, one line each; exit 1 if any
//   picinspect render FILE LEVEL OUT.png one level as an 8-bit grayscale image
//   picinspect render FILE --all DIR     all six, as DIR/level0.png .. level5.png
//
// Reports go to standard output; a refusal is one line on the screen
// (FatalError) and exit code 1.

#include <span>
#include <string>

#include "platform/Platform.h"
#include "system/DOS.h"
#include "system/FIO.h"
#include "system/RawStrings.h"
#include "system/System.h"
#include "tools/picinspect/PictureCheck.h"
#include "tools/picinspect/PictureFile.h"
#include "tools/picinspect/PictureInfo.h"
#include "tools/picinspect/PictureRender.h"

namespace {

namespace P = CreatePICfile;

constexpr const char* kUsage =
    "Usage:   picinspect info|check <picture> | render <picture> <level> <out.png> | "
    "render <picture> --all <dir>";
constexpr size_t kNameMax = 127;  // a name buffer holds 127 characters and a NUL

void Say(const std::string& text) { platform::StandardOutputWrite(text.data(), text.size()); }

[[noreturn]] void Refuse(const std::string& message) {
  FIO::FatalError(1, std::span<const char>(message.c_str(), message.size() + 1));
}

// The next argument, whole: an argument longer than a name buffer is refused
// rather than cut short.
std::string Argument() {
  char text[1024];
  DOS::NextArg(text);
  const uint16_t n = RawStrings::Length(text);
  if (n >= sizeof text - 1) Refuse("Argument too long");
  return std::string(text, n);
}

std::string Name(const std::string& name) {
  if (name.size() > kNameMax) {
    Refuse("Name too long (more than " + std::to_string(kNameMax) +
           " characters): " + name.substr(0, 40) + "...");
  }
  return name;
}

std::span<const char> Span(const std::string& s) { return {s.c_str(), s.size() + 1}; }

void OpenPicture(const std::string& name, PictureFile::Picture& picture, bool whole) {
  switch (PictureFile::Open(Span(name), picture)) {
    case PictureFile::Opened::kCannotOpen:
      Refuse("Cannot open file " + name);
    case PictureFile::Opened::kNotPicture:
      Refuse(name + " is not a picture file");
    case PictureFile::Opened::kOk:
      break;
  }
  // info and render need at least level 0's directory to make sense of it.
  if (whole && (picture.size < P::kHeaderSize || picture.entryCount[0] != P::kEntryCount)) {
    PictureFile::Close(picture);
    Refuse(name + " is not a picture file");
  }
}

uint16_t LevelArgument(const std::string& text) {
  if (text.size() == 1 && text[0] >= '0' && text[0] < '0' + P::kLevelCount) {
    return static_cast<uint16_t>(text[0] - '0');
  }
  Refuse("Level " + text + " is out of range: give 0 to 5");
}

// Renders one level; false (and a note) for a level with no pixels.
bool RenderLevel(const std::string& file, const PictureFile::Picture& picture, uint16_t level,
                 const std::string& out) {
  PictureFile::Plan plan;
  const std::string why = PictureFile::PlanLevel(picture, level, plan);
  if (!why.empty()) Refuse(file + ": " + why);
  const std::string size = std::to_string(plan.width) + " x " + std::to_string(plan.length);
  if (plan.width == 0 || plan.length == 0) return false;
  const std::string failed = PictureRender::Render(picture, plan, Span(out));
  if (!failed.empty()) Refuse(failed);
  Say("level " + std::to_string(level) + ": " + size + " pixels written to " + out + "\n");
  return true;
}

void Body() {
  const std::string command = Argument();
  if (command != "info" && command != "check" && command != "render") Refuse(kUsage);
  const std::string file = Argument();
  if (file.empty()) Refuse(kUsage);
  Name(file);
  PictureFile::Picture picture;

  if (command == "info" || command == "check") {
    if (!Argument().empty()) Refuse(kUsage);
    OpenPicture(file, picture, command == "info");
    if (command == "info") {
      Say(PictureInfo::Describe(picture));
      PictureFile::Close(picture);
      return;
    }
    const std::vector<std::string> problems = PictureCheck::Check(picture);
    PictureFile::Close(picture);
    if (problems.empty()) {
      Say(file + ": sound picture file\n");
      return;
    }
    for (const std::string& p : problems) Say(p + "\n");
    Refuse(file + ": " + std::to_string(problems.size()) +
           (problems.size() == 1 ? " problem" : " problems"));
  }

  const std::string what = Argument();
  const std::string out = Argument();
  if (what.empty() || out.empty() || !Argument().empty()) Refuse(kUsage);
  if (what != "--all") {
    const uint16_t level = LevelArgument(what);
    Name(out);
    OpenPicture(file, picture, true);
    if (!RenderLevel(file, picture, level, out)) {
      PictureFile::Close(picture);
      Refuse("Level " + what + " of " + file + " is empty: nothing to render");
    }
    PictureFile::Close(picture);
    return;
  }
  // The directory is made when missing; whether it is usable shows when the
  // first image is created in it.
  const char last = out.back();
  const std::string dir = (last == '/' || last == '\\') ? out : out + "/";
  Name(dir + "level0.png");
  OpenPicture(file, picture, true);
  FIO::CreateDir(Span(out));
  for (uint16_t k = 0; k < P::kLevelCount; ++k) {
    const std::string name = dir + "level" + std::to_string(k) + ".png";
    if (!RenderLevel(file, picture, k, name)) {
      Say("level " + std::to_string(k) + ": empty, " + name + " not written\n");
    }
  }
  PictureFile::Close(picture);
}

}  // namespace

int main(int argc, char** argv) { return System::Run(argc, argv, Body); }
