#include "setupcheck/SetupCheck.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>
#include <system_error>

#include "database/Database.h"
#include "database/Install.h"
#include "database/SetupSchema.h"
#include "host/Files.h"
#include "host/Names.h"
#include "host/Pool.h"
#include "host/Process.h"
#include "system/DOS.h"
#include "system/FIO.h"
#include "system/System.h"

namespace SetupCheck {

namespace {

namespace fs = std::filesystem;
using SetupSchema::kInstallation;
using SetupSchema::kTypeCount;

static_assert(kFieldText == Install::kNameFieldSize - 1u);

// The check of this run: the term procedure notes an engine stop in it.
Outcome* outcome = nullptr;
// The file an engine call is reading, and what to do when it is damaged.
std::string activeFile;
std::string remakeAdvice;
Database::DatabaseDescriptor* openDatabase = nullptr;

void Problem(const std::string& text) { outcome->problems.push_back(text); }

void NoteStop() {
  if (openDatabase != nullptr) Database::CancelDatabaseCopy(openDatabase);
  openDatabase = nullptr;
  if (activeFile.empty()) return;
  Problem(activeFile + " is damaged: the converter cannot read it; " + remakeAdvice);
  activeFile.clear();
}

std::span<const char> Text(const std::string& s) { return {s.c_str(), s.size() + 1}; }

std::string Shown(std::string_view name) { return host::ShownName(FIO::Shown(name)); }

// A name as a shell command takes it: as it is when it needs no quoting,
// else in single quotes; with a control character as every message shows
// one.
std::string Word(const std::string& name) {
  if (const std::string shown = host::ShownName(name); shown != name) return shown;
  bool plain = !name.empty();
  for (unsigned char c : name) {
    const bool safe =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80 ||
        std::string_view("/._+-,:=@%").find(static_cast<char>(c)) != std::string_view::npos;
    plain = plain && safe;
  }
  if (plain) return name;
  std::string quoted = "'";
  for (char c : name) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

std::string FieldText(const char* bytes, size_t size) {
  size_t n = 0;
  while (n < size && bytes[n] != '\0') ++n;
  return std::string(bytes, n);
}
std::string FieldText(const uint8_t* bytes, size_t size) {
  return FieldText(reinterpret_cast<const char*>(bytes), size);
}

// Loads root field `field` as the setup loader does; false, with the
// problem noted, when the loader would refuse it or stop.
bool LoadsAsTheConverter(Database::DatabaseDescriptor& d, uint16_t field,
                         std::vector<uint8_t>& value, const std::string& shownPath) {
  const SetupSchema::RecordType& type = SetupSchema::Type(field);
  const std::string what =
      shownPath + ": root field " + std::to_string(field) + " (" + type.label + ")";
  Database::SelectRoot(d);
  Database::SelectField(d, field);
  if (Database::NextRecord(d) != Database::Status::Done) {
    Problem(what + " holds no value; " + remakeAdvice);
    return false;
  }
  const uint16_t length = Database::GetDataLength(d);
  if (length > type.dataSize) {
    Problem(what + " holds " + std::to_string(length) + " bytes, more than the " +
            std::to_string(type.dataSize) + " the converter has room for; " + remakeAdvice);
    return false;
  }
  value.assign(type.dataSize, 0);
  if (Database::ReadCurrent(d, value.data()) != Database::Status::Done) {
    Problem(what + " has no data; " + remakeAdvice);
    return false;
  }
  return true;
}

// The product folder zv (ZV's value, not empty), named in the messages as
// named: every check of LoadSetup and of the picture writer's temporary
// file.
void Examine(const std::string& zv, const std::string& named) {
  const std::string shownZv = "ZV=" + Shown(zv);
  if (!IsSeparator(zv.front())) {
    Problem(shownZv +
            " is relative: the converter would look for it from the folder it runs in; "
            "export ZV=" +
            Word(ZvForm(zv)));
  }
  if (const std::string problem = ProductDirProblem(zv); !problem.empty()) {
    // Every name of the setup would be looked for in the wrong place.
    Problem(shownZv + " " + problem);
    return;
  }
  // The names as the loader makes them: the upper-case folder, a backslash
  // and the stored name.
  const std::string productDir = AsLoaded(zv);
  const std::string path = productDir + "\\" + kDatabaseName;
  const std::string shownDir = Shown(named);
  const std::string shownPath = shownDir + "/" + kDatabaseName;
  remakeAdvice = "move it away and make a new one with " + CreateAdvice(named);
  if (!FIO::Exists(Text(path))) {
    // Which of the two is missing: a folder is refused for reading as
    // such, a missing one is not found.
    const uint16_t error = FIO::LastError();
    const FIO::Handle h = FIO::Open(Text(productDir), FIO::kRead);
    const uint16_t folderError = FIO::LastError();
    if (h >= 0) {
      FIO::Close(h);
      Problem(shownDir +
              " is a file, not a product folder; make one elsewhere with vorsetup "
              "create DIR");
    } else if (folderError == FIO::Reason::kFileNotFound ||
               folderError == FIO::Reason::kPathNotFound) {
      Problem("the product folder " + shownDir + " does not exist; make it with " +
              CreateAdvice(named));
    } else if (error == FIO::Reason::kFileNotFound || error == FIO::Reason::kPathNotFound) {
      Problem("no " + std::string(kDatabaseName) + " in " + shownDir + "; make one with " +
              CreateAdvice(named));
    } else {
      Problem("cannot read " + shownPath + " (" + FIO::LastErrorText() +
              "); let this user read it");
    }
    return;
  }
  switch (Database::CheckDatabase(Text(path), SetupSchema::kName, SetupSchema::kVersion)) {
    case Database::kCheckOk:
      break;
    case Database::kCheckWrongSchemaName:
    case Database::kCheckWrongSchemaVersion: {
      char name[11];
      char version[11];
      Database::GetSchemaId(Text(path), name, version);
      Problem(shownPath + " holds schema " + FieldText(name, sizeof name) + " version " +
              FieldText(version, sizeof version) + ", not " + SetupSchema::kName + " " +
              SetupSchema::kVersion + "; " + remakeAdvice);
      return;
    }
    default:
      Problem(shownPath + " is not a setup database; " + remakeAdvice);
      return;
  }

  // A damaged file stops the engine; the term procedure notes it.
  activeFile = shownPath;
  Database::ReadDatabase(Text(path), openDatabase);
  std::vector<uint8_t> value;
  std::vector<uint8_t> record;
  for (uint16_t field = 1; field <= kTypeCount; ++field) {
    if (LoadsAsTheConverter(*openDatabase, field, value, shownPath) && field == kInstallation) {
      record = value;
    }
  }
  Database::CloseDatabase(openDatabase);
  openDatabase = nullptr;
  activeFile.clear();
  if (record.empty()) return;

  // vorsetup set-temp takes a folder that ZV can hold; another is reached
  // through a link, and its temporary folder made by hand.
  const bool settable = ZvCanHold(ZvForm(named));
  const std::string setTemp = "vorsetup set-temp " + Word(named);
  std::string temp;
  for (uint16_t offset : Install::kNameFieldOffsets) {
    const std::string stored =
        FieldText(&record[offset - Install::kRecordOffset], Install::kNameFieldSize);
    const std::string loaded = productDir + "\\" + stored;
    const bool isTemp = offset == Install::kTempDirectoryOffset;
    if (isTemp) temp = loaded;
    if (loaded.size() <= kFieldText) continue;
    Problem("the name field at " + std::to_string(offset) + (isTemp ? " (TempDirectory)" : "") +
            " becomes " + shownDir + "/" + Shown(stored) + ", " + std::to_string(loaded.size()) +
            " characters, more than its 39; " +
            (!isTemp ? "use a shorter product folder"
             : settable
                 ? "choose a shorter one with " + setTemp + " NAME, or use a shorter product folder"
                 : "choose a shorter one with vorsetup set-temp through a short link to " +
                       Word(named)));
  }
  if (temp.empty() || temp.size() > kFieldText) return;
  const std::string stored = temp.substr(productDir.size() + 1);
  const std::string shownTemp = shownDir + "/" + Shown(stored);
  outcome->temporaryFolder = TemporaryFileFolder(temp);
  if (!outcome->temporaryFolder.empty()) return;
  const std::string text = FIO::LastErrorText();
  const std::string reason = text.empty() ? "" : " (" + text + ")";
  const uint16_t error = FIO::LastError();
  if (error == FIO::Reason::kFileNotFound || error == FIO::Reason::kPathNotFound) {
    Problem("the temporary folder " + shownTemp + " is missing" + reason + "; make it with " +
            (settable ? setTemp + " " + Word(FIO::Shown(stored))
                      : "mkdir -p " + Word(named + "/" + FIO::Shown(stored))));
  } else {
    Problem("the converter cannot make files in the temporary folder " + shownTemp + reason +
            "; let this user write there" +
            (settable ? ", or choose another with " + setTemp + " NAME" : std::string()));
  }
}

}  // namespace

Outcome Check(const Request& request) {
  Outcome result;
  if (request.zv.empty()) {
    result.problems.push_back("ZV is not set; " + request.unsetFix);
    return result;
  }
  host::OutputToFile discarded;
  if (!discarded.Begin("/dev/null", false)) {
    result.problems.push_back("cannot set aside standard output for the check: " +
                              std::string(std::strerror(errno)));
    return result;
  }
  outcome = &result;
  activeFile.clear();
  openDatabase = nullptr;
  const std::string named = request.named.empty() ? request.zv : request.named;
  const char* const argv[] = {"setupcheck", nullptr};
  int code = 0;
  {
    const host::KeepStopHandlers kept;  // the caller's stop handlers, not the run's
    code = System::Run(1, argv, [&] {
      System::InstallTermProc(NoteStop);
      Examine(request.zv, named);
    });
  }
  discarded.Restore();
  outcome = nullptr;
  if (code != 0 && result.problems.empty()) {
    result.problems.push_back("the check of " + Shown(named) + " stopped before its end");
  }
  if (!result.problems.empty()) result.temporaryFolder.clear();
  return result;
}

std::string TemporaryFileFolder(const std::string& directory) {
  char made[FIO::kNameCapacity + 1] = {};
  const FIO::Handle h = FIO::CreateTemp(Text(directory), made);
  if (h < 0) return {};
  // A file handle is the host's descriptor.
  const fs::path host = host::PathOfDescriptor(h);
  FIO::Close(h);
  FIO::Delete(made);
  return host.empty() ? directory : host.parent_path().string();
}

std::string ZvOfEnvironment() {
  // The user's own spelling names the folder on Linux, and in full.
  if (const char* written = std::getenv("ZV"); written != nullptr && *written != '\0') {
    return written;
  }
  // Another letter case of the name, as the loader finds it too: the value
  // as the loader has it, in upper case.
  char value[FIO::kNameCapacity + 1] = {};
  return DOS::GetEnv("ZV", value) ? value : "";
}

std::string ZvForm(const std::string& dir) {
  std::error_code ec;
  std::string zv = fs::absolute(dir, ec).lexically_normal().string();
  if (ec) zv = dir;
  while (zv.size() > 1 && IsSeparator(zv.back())) zv.pop_back();
  return zv;
}

bool SetupCanHold(const std::string& name) {
  for (unsigned char c : name) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

bool ZvCanHold(const std::string& zv) { return SetupCanHold(zv) && zv.size() <= kMaxProductDir; }

std::string ProductDirProblem(const std::string& zv) {
  if (ZvCanHold(zv)) return "";
  if (!SetupCanHold(zv)) {
    return "holds characters the setup cannot keep (it keeps printable ASCII); make it with " +
           CreateAdvice(zv) + " (vorconvert --zv takes the folder as it is)";
  }
  return "has " + std::to_string(zv.size()) + " characters, more than the " +
         std::to_string(kMaxProductDir) +
         " the setup's 40-character names leave for the product folder; make it with " +
         CreateAdvice(zv) + " (vorconvert --zv takes the folder as it is)";
}

std::string AsLoaded(const std::string& zv) {
  std::string upper = zv;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

std::string CreateAdvice(const std::string& dir) {
  const std::string zv = ZvForm(dir);
  if (ZvCanHold(zv)) return "vorsetup create " + Word(dir);
  const std::string link = "/tmp/ZV-" + std::to_string(host::UserId());
  return "mkdir -p " + Word(dir) + " && ln -sT " + Word(zv) + " " + link + " && vorsetup create " +
         link + ", then export ZV=" + link;
}

}  // namespace SetupCheck
