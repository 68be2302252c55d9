// vorsetup: makes and looks after a product folder, the folder that ZV
// names, so that the converter can start on a fresh machine.
//
//   vorsetup create DIR          DIR (as mkdir -p), DIR/Install.DB with working
//                                defaults, and DIR/TEMP
//   vorsetup show DIR            schema, dates and the fourteen name fields
//   vorsetup set-temp DIR NAME   the temporary folder, inside DIR; made when missing
//   vorsetup check [DIR]         the setup as the converter meets it with ZV=DIR
//                                (default: the folder ZV names)
//   vorsetup dump FILE           any database file as JSON
//
// Options are parsed first; each command then runs as a program of this
// system (System::Run), reading and writing the setup through the same
// engine and file layer as the converter. A failure is one line on standard
// error naming the file and the system's reason, exit code 1; nothing is
// reported as done after a write that failed. A usage error exits with 2.


#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "Version.h"
#include "database/Database.h"
#include "database/Install.h"
#include "database/SetupSchema.h"
#include "host/Files.h"
#include "host/Names.h"
#include "platform/Platform.h"
#include "setupcheck/SetupCheck.h"
#include "system/CheckedIO.h"
#include "system/FIO.h"
#include "system/System.h"
#include "tools/vorsetup/SetupDump.h"

namespace {

// A setup's name as the messages show it: its folders as the file layer
// takes them ('\\' one of their separators), and quoted with escapes when
// it holds a control character, as every companion shows a name.
std::string Shown(std::string_view name) { return host::ShownName(FIO::Shown(name)); }

namespace fs = std::filesystem;
using Database::Put16;
using Database::Put32;
using SetupSchema::kInstallation;
using SetupSchema::kTypeCount;
using SetupSchema::kTypes;

constexpr auto& kSchemaName = SetupSchema::kName;
constexpr auto& kSchemaVersion = SetupSchema::kVersion;
constexpr char kUsage[] =
    "Usage: vorsetup create DIR | show DIR | set-temp DIR NAME | check [DIR] | dump FILE";
using FIO::kNameCapacity;
using SetupCheck::kDatabaseName;
using SetupCheck::kFieldText;
using SetupCheck::SetupCanHold;
using SetupCheck::ZvForm;
constexpr uint16_t kTempNameInRecord = Install::kTempDirectoryOffset - Install::kRecordOffset;

// The file that an engine call is working on; a stop inside the engine (a
// damaged file) then still gets its one clear line.
std::string activeFile;
// The database open at the moment; a stop releases it.
Database::DatabaseDescriptor* openDatabase = nullptr;

// ------------------------------------------------------------ messages

// ": " and the system's reason for the file layer's last failure.
std::string Reason() {
  const std::string text = FIO::LastErrorText();
  return text.empty() ? "" : ": " + text;
}

void ReportStop() {
  if (openDatabase != nullptr) Database::CancelDatabaseCopy(openDatabase);
  if (activeFile.empty()) return;
  std::cerr << "vorsetup: " << Shown(activeFile) << " is damaged or cannot be read\n";
}

[[noreturn]] void Fail(const std::string& text) {
  activeFile.clear();
  std::cerr << "vorsetup: " << text << "\n";
  platform::Stop(1, true);
}

// Standard output is DOS handle 1.
void Out(const std::string& text) {
  constexpr size_t kPiece = 32768;
  for (size_t done = 0; done < text.size(); done += kPiece) {
    const auto n = static_cast<uint16_t>(std::min(kPiece, text.size() - done));
    if (!CheckedIO::WriteHere(1, text.data() + done, n)) Fail("cannot write the output" + Reason());
  }
}

// -------------------------------------------------------------- names

bool IsSeparator(char c) { return c == '\\' || c == '/'; }
bool EndsWithSeparator(const std::string& s) { return !s.empty() && IsSeparator(s.back()); }

std::string InDirectory(const std::string& dir, const std::string& name) {
  std::string path = EndsWithSeparator(dir) ? dir + name : dir + "/" + name;
  if (path.size() > kNameCapacity) Fail("name longer than " + std::to_string(kNameCapacity) + " characters: " + Shown(path));
  return path;
}

std::span<const char> Text(const std::string& s) { return {s.c_str(), s.size() + 1}; }

std::string FieldText(const uint8_t* bytes, size_t size) {
  size_t n = 0;
  while (n < size && bytes[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(bytes), n);
}

bool IsAbsolute(const std::string& name) { return !name.empty() && IsSeparator(name.front()); }

// The components of a DOS-style name.
std::vector<std::string> Components(const std::string& name) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : name) {
    if (IsSeparator(c)) {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

// Stops with a clear line unless path is a setup database of the expected
// schema and version.
void RequireSetup(const std::string& path) {
  switch (Database::CheckDatabase(Text(path), kSchemaName, kSchemaVersion)) {
    case Database::kCheckOk:
      return;
    case Database::kCheckCannotOpen:
      Fail("cannot open " + Shown(path) + Reason());
    case Database::kCheckWrongSchemaName:
    case Database::kCheckWrongSchemaVersion: {
      char name[11];
      char version[11];
      Database::GetSchemaId(Text(path), name, version);
      Fail(Shown(path) + " holds schema " + FieldText(reinterpret_cast<uint8_t*>(name), 11) +
           " version " + FieldText(reinterpret_cast<uint8_t*>(version), 11) + ", not " +
           kSchemaName + " " + kSchemaVersion);
    }
    default:
      Fail(Shown(path) + " is not a database");
  }
}

// --------------------------------------------------------------- create

void PutText(std::vector<uint8_t>& bytes, size_t at, const char* text) {
  for (size_t i = 0; text[i] != '\0'; ++i) bytes[at + i] = static_cast<uint8_t>(text[i]);
}

void PutArea(std::vector<uint8_t>& bytes, size_t at, uint32_t position, uint32_t length,
             uint16_t count) {
  Put32(&bytes[at + Database::kAreaPositionOffset], position);
  Put32(&bytes[at + Database::kAreaLengthOffset], length);
  Put16(&bytes[at + Database::kAreaCountOffset], count);
}

struct FieldDefinition {
  std::string label;
  uint16_t position;  // in the element data, from 1
};

// The fields of each type: its value as a whole, and for the installation
// record also the fourteen names that the loader prefixes.
std::vector<std::vector<FieldDefinition>> FieldDefinitions() {
  std::vector<std::vector<FieldDefinition>> fields(kTypeCount);
  for (uint16_t t = 0; t < kTypeCount; ++t) fields[t].push_back({kTypes[t].label, 1});
  for (uint16_t k = 0; k < Install::kNameFieldCount; ++k) {
    const uint16_t offset = Install::kNameFieldOffsets[k];
    const std::string label =
        offset == Install::kTempDirectoryOffset ? "TempDirectory" : "Name" + std::to_string(offset);
    fields[kInstallation - 1].push_back(
        {label, static_cast<uint16_t>(offset - Install::kRecordOffset + 1)});
  }
  return fields;
}

std::vector<uint8_t> SchemaFile() {
  const auto fields = FieldDefinitions();
  uint16_t fieldCount = 0;
  for (const auto& f : fields) fieldCount = static_cast<uint16_t>(fieldCount + f.size());
  const uint32_t idAt = Database::kSchemaHeaderSize;
  const uint32_t typesAt = idAt + Database::kSchemaIdSize;
  const uint32_t fieldsAt = typesAt + kTypeCount * Database::kRecordTypeSize;
  std::vector<uint8_t> bytes(fieldsAt + fieldCount * Database::kFieldEntrySize, 0);
  PutText(bytes, Database::kMagicOffset, Database::kMagic);
  PutText(bytes, Database::kVersionOffset, Database::kEngineVersion);
  const size_t areas = Database::kSchemaAreasOffset;
  PutArea(bytes, areas, idAt, Database::kSchemaIdSize, 1);
  PutArea(bytes, areas + 10, typesAt, kTypeCount * Database::kRecordTypeSize, kTypeCount);
  PutArea(bytes, areas + 20, fieldsAt, fieldCount * Database::kFieldEntrySize, fieldCount);
  PutText(bytes, idAt + Database::kSchemaNameOffset, kSchemaName);
  PutText(bytes, idAt + Database::kSchemaVersionOffset, kSchemaVersion);
  uint16_t next = 1;
  for (uint16_t t = 0; t < kTypeCount; ++t) {
    uint8_t* type = &bytes[typesAt + t * Database::kRecordTypeSize];
    PutText(bytes, typesAt + t * Database::kRecordTypeSize, kTypes[t].label);
    Put16(type + Database::kTypeDataSizeOffset, kTypes[t].dataSize);
    Put16(type + Database::kTypeFirstFieldOffset, next);
    Put16(type + Database::kTypeFieldCountOffset, static_cast<uint16_t>(fields[t].size()));
    for (const FieldDefinition& f : fields[t]) {
      const size_t at = fieldsAt + (next - 1) * Database::kFieldEntrySize;
      PutText(bytes, at, f.label.c_str());
      bytes[at + Database::kFieldKindOffset] = 0;  // a plain field inside the data
      Put16(&bytes[at + Database::kFieldPositionOffset], f.position);
      ++next;
    }
  }
  return bytes;
}

// The value of root field f (from 1) in a new setup.
std::vector<uint8_t> DefaultValue(uint16_t f) {
  std::vector<uint8_t> value(kTypes[f - 1].dataSize, 0);
  switch (f) {
    case SetupSchema::kSortWeights:  // the character codes themselves
    case SetupSchema::kTable4:
    case SetupSchema::kTable5:
      for (int c = 0; c < 256; ++c) value[c] = static_cast<uint8_t>(c);
      break;
    case SetupSchema::kFoldingMap:     // a-z to A-Z
    case SetupSchema::kSecondCaseMap:  // A-Z to a-z
      for (int c = 0; c < 256; ++c) value[c] = static_cast<uint8_t>(c);
      for (int c = 0; c < 26; ++c) {
        if (f == SetupSchema::kFoldingMap) value['a' + c] = static_cast<uint8_t>('A' + c);
        if (f == SetupSchema::kSecondCaseMap) value['A' + c] = static_cast<uint8_t>('a' + c);
      }
      break;
    case kInstallation:
      for (size_t i = 0; i < 5; ++i)
        value[kTempNameInRecord + i] = static_cast<uint8_t>("TEMP\\"[i]);
      break;
    default:
      break;
  }
  return value;
}

void WriteFileOrFail(FIO::Handle h, const std::vector<uint8_t>& bytes, const std::string& name) {
  const bool ok = CheckedIO::WriteAt(h, 0, bytes.data(), static_cast<uint32_t>(bytes.size()));
  const std::string reason = Reason();
  FIO::Close(h);
  if (!ok) {
    FIO::Delete(Text(name));
    Fail("cannot write " + Shown(name) + reason);
  }
}

// Makes each missing folder of name inside dir, as mkdir -p would, through
// the file layer, so that a folder that exists in another letter case is
// the one used, as the converter would find it.
void MakeFolders(const std::string& dir, const std::string& name) {
  std::string path = dir;
  for (const std::string& part : Components(name)) {
    path = InDirectory(path, part);
    FIO::CreateDir(Text(path));  // it may be there already
  }
}

void Create(const std::string& dir) {
  const std::string zv = ZvForm(dir);
  if (const std::string problem = SetupCheck::ProductDirProblem(zv); !problem.empty()) {
    Fail("ZV=" + zv + " " + problem);
  }
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) Fail("cannot create folder " + Shown(dir) + ": " + ec.message());
  const std::string path = InDirectory(dir, kDatabaseName);
  if (FIO::Exists(Text(path))) Fail(Shown(path) + " exists already");
  char schemaName[kNameCapacity + 1] = {};
  const FIO::Handle schema = FIO::CreateTemp(Text(InDirectory(dir, "")), schemaName);
  if (schema < 0) Fail("cannot create files in " + Shown(dir) + Reason());
  const std::string schemaPath = schemaName;
  WriteFileOrFail(schema, SchemaFile(), schemaPath);

  activeFile = path;
  const bool created = Database::CreateDatabase(Text(path), Text(schemaPath));
  std::string reason = Reason();
  FIO::Delete(Text(schemaPath));
  if (!created) {
    FIO::Delete(Text(path));
    Fail("cannot write " + Shown(path) + reason);
  }
  Database::DatabaseDescriptor*& d = openDatabase;
  Database::OpenDatabase(Text(path), d);
  for (uint16_t f = 1; f <= kTypeCount; ++f) {
    Database::SelectRoot(*d);
    Database::SelectField(*d, f);
    const std::vector<uint8_t> value = DefaultValue(f);
    if (Database::InsertRecord(*d, value.data()) != Database::Status::Done) {
      Database::CloseDatabase(d);
      FIO::Delete(Text(path));
      Fail("cannot write " + Shown(path));
    }
  }
  const bool closed = Database::CloseDatabase(d);
  reason = Reason();
  if (!closed) {
    FIO::Delete(Text(path));
    Fail("cannot write " + Shown(path) + reason);
  }
  activeFile.clear();

  const std::string temp = InDirectory(dir, "TEMP/");
  MakeFolders(dir, "TEMP");
  if (SetupCheck::TemporaryFileFolder(temp).empty()) {
    Fail("cannot create files in " + Shown(temp) + Reason());
  }
  Out("vorsetup: created " + Shown(path) + "\n");
}

// ------------------------------------------------------------------ show

// The installation record (root field 6), read without changing the file.
std::vector<uint8_t> ReadInstallationRecord(const std::string& path) {
  activeFile = path;
  Database::DatabaseDescriptor*& d = openDatabase;
  Database::ReadDatabase(Text(path), d);
  std::vector<uint8_t> record(Install::kRecordSize, 0);
  Database::SelectRoot(*d);
  Database::SelectField(*d, kInstallation);
  const bool valid = Database::NextRecord(*d) == Database::Status::Done &&
                     Database::GetDataLength(*d) >= kTempNameInRecord + Install::kNameFieldSize &&
                     Database::GetDataLength(*d) <= Install::kRecordSize &&
                     Database::ReadCurrent(*d, record.data()) == Database::Status::Done;
  Database::CloseDatabase(d);
  if (!valid) Fail(Shown(path) + " has no valid installation record");
  activeFile.clear();
  return record;
}

void Show(const std::string& dir) {
  const std::string path = InDirectory(dir, kDatabaseName);
  RequireSetup(path);
  Database::FileHeader header;
  if (!Database::ReadFileHeader(Text(path), header)) Fail(Shown(path) + " is not a database");
  char name[11];
  char version[11];
  Database::GetSchemaId(Text(path), name, version);

  const std::vector<uint8_t> record = ReadInstallationRecord(path);
  const std::string productDir = SetupCheck::AsLoaded(dir);
  std::string text;
  text += "Schema:       " + FieldText(reinterpret_cast<uint8_t*>(name), 11) + " version " +
          FieldText(reinterpret_cast<uint8_t*>(version), 11) + "\n";
  text += "Created:      " + SetupDump::Date(header.created) + "\n";
  text += "Last written: " + SetupDump::Date(header.written) + "\n";
  text += "Name fields (offset, as stored, as loaded with ZV=" + productDir + "):\n";
  for (uint16_t offset : Install::kNameFieldOffsets) {
    const std::string stored =
        FieldText(&record[offset - Install::kRecordOffset], Install::kNameFieldSize);
    const std::string loaded = productDir + "\\" + stored;
    char line[32];
    std::snprintf(line, sizeof line, "  %4u  ", offset);
    text += line;
    text += "\"" + stored + "\"  ";
    text += loaded.size() < Install::kNameFieldSize
                ? "\"" + loaded + "\""
                : std::string("too long for the 40-character field");
    if (offset == Install::kTempDirectoryOffset) text += "  (TempDirectory)";
    text += "\n";
  }
  Out(text);
}

// -------------------------------------------------------------- set-temp

// Why name cannot be the temporary folder of the product folder zv; empty
// when it can.
std::string TempNameProblem(const std::string& zv, const std::string& name) {
  if (name.empty()) return "the name is empty";
  if (IsAbsolute(name))
    return "the name must be relative: the folder lies inside the product folder";
  for (const std::string& part : Components(name)) {
    if (part == "..") return "the name must not climb out of the product folder with ..";
  }
  if (!SetupCanHold(name))
    return "the name holds characters the setup cannot keep (it keeps printable ASCII)";
  // As loaded: ZV, a backslash and the name, within the field.
  const size_t room = zv.size() + 1 < kFieldText ? kFieldText - zv.size() - 1 : 0;
  if (name.size() > room) {
    return "the name has " + std::to_string(name.size()) +
           " characters with its separator; with ZV=" + zv + " the 40-character field leaves " +
           std::to_string(room);
  }
  return "";
}

void SetTemp(const std::string& dir, std::string name) {
  if (!name.empty() && !EndsWithSeparator(name))
    name += "\\";  // the file layer wants a folder with its separator
  if (const std::string problem = TempNameProblem(ZvForm(dir), name); !problem.empty()) {
    Fail("cannot use " + Shown(name) + " as the temporary folder: " + problem);
  }
  const std::string path = InDirectory(dir, kDatabaseName);
  RequireSetup(path);
  std::vector<uint8_t> record = ReadInstallationRecord(path);
  for (uint16_t i = 0; i < Install::kNameFieldSize; ++i) {
    record[kTempNameInRecord + i] = i < name.size() ? static_cast<uint8_t>(name[i]) : 0;
  }
  MakeFolders(dir, name);
  const std::string temp = InDirectory(dir, name);
  if (SetupCheck::TemporaryFileFolder(temp).empty()) {
    Fail("cannot create files in " + Shown(temp) + Reason());
  }

  // The change is written into a copy that replaces the setup only when
  // every write succeeded, so a failed write leaves the old setup intact.
  char copyName[kNameCapacity + 1] = {};
  const FIO::Handle h = FIO::CreateTemp(Text(InDirectory(dir, "")), copyName);
  if (h < 0) Fail("cannot create files in " + Shown(dir) + Reason());
  FIO::Close(h);
  const std::string copy = copyName;
  activeFile = path;
  Database::DatabaseDescriptor*& d = openDatabase;
  Database::OpenDatabaseCopy(Text(path), Text(copy), d);
  // The record is known to be there, so nothing new is made on the way.
  std::vector<uint8_t> old(Install::kRecordSize, 0);
  const bool written = Database::GoToNthOfField(*d, kInstallation, 1) == Database::Status::Done &&
                       Database::ReadCurrent(*d, old.data()) == Database::Status::Done &&
                       Database::WriteValue(*d, record.data()) == Database::Status::Done;
  const bool closed = Database::CloseDatabase(d);
  const std::string reason = Reason();
  if (!closed || !written) {
    FIO::Delete(Text(copy));
    Fail("cannot write " + Shown(path) + reason);
  }
  FIO::Delete(Text(path));
  FIO::Rename(Text(copy), Text(path));
  if (FIO::FileResult != 0) {
    Fail("cannot replace " + Shown(path) + " by " + Shown(copy) + Reason());
  }
  activeFile.clear();
  Out("vorsetup: TempDirectory of " + Shown(path) + " is now " + Shown(name) + "\n");
}

// ------------------------------------------------------------------ dump

void Dump(const std::string& path) {
  switch (Database::CheckDatabase(Text(path), "", "")) {
    case Database::kCheckCannotOpen:
      Fail("cannot open " + Shown(path) + Reason());
    case Database::kCheckNotDatabase:
      Fail(Shown(path) + " is not a database");
    case Database::kCheckWrongEngineVersion:
      Fail(Shown(path) + " is not a database of engine version 1.00");
    default:
      break;  // any schema, even an unreadable schema id
  }
  Database::FileHeader header;
  if (!Database::ReadFileHeader(Text(path), header)) Fail(Shown(path) + " is not a database");

  activeFile = path;
  Database::DatabaseDescriptor*& d = openDatabase;
  Database::ReadDatabase(Text(path), d);
  std::string text;
  try {
    text = SetupDump::Write(SetupDump::Document(*d, path, header));
  } catch (const SetupDump::Damaged& e) {
    Fail(Shown(path) + " " + e.what());
  }
  Database::CloseDatabase(d);
  activeFile.clear();
  Out(text);
}

struct Options {
  std::string dir;
  std::string name;
  bool dirGiven = false;
};

// Checks the setup as the converter will meet it and writes the report,
// one line a problem; its exit code.
int RunCheck(const Options& options) {
  SetupCheck::Request request;
  request.zv = options.dirGiven ? options.dir : SetupCheck::ZvOfEnvironment();
  request.unsetFix = "export ZV=/opt/zv, a product folder made with vorsetup create /opt/zv";
  const SetupCheck::Outcome outcome = SetupCheck::Check(request);
  for (const std::string& p : outcome.problems) std::cout << "vorsetup: " << p << "\n";
  if (outcome.problems.empty()) {
    // The working folders vorconvert batches killed outright left there.
    const size_t removed =
        host::RemoveOrphanFolders(outcome.temporaryFolder, host::kBatchFolderPrefix);
    if (removed > 0) {
      std::cout << "removed " << removed << (removed == 1 ? " working folder" : " working folders")
                << " of vorconvert batches that were killed\n";
    }
    std::cout << "setup is ready\n";
  }
  std::cout.flush();
  return outcome.problems.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Makes and checks the product folder that ZV names for TIFF2Vor.", "vorsetup"};
  app.set_version_flag("--version", std::string("vorsetup ") + TIFF2VOR_VERSION,
                       "print the program's name and version and exit");
  app.require_subcommand(1);
  app.fallthrough(false);
  Options o;
  CLI::App* create = app.add_subcommand(
      "create",
      "make DIR (with its parents) holding Install.DB with working defaults and DIR/TEMP");
  create->add_option("DIR", o.dir, "the product folder, at most 28 characters as ZV holds it")
      ->required();
  CLI::App* show =
      app.add_subcommand("show", "list the setup in DIR and its names as the converter loads them");
  show->add_option("DIR", o.dir, "the product folder")->required();
  CLI::App* setTemp = app.add_subcommand(
      "set-temp", "make NAME, inside DIR, the folder of the converter's temporary file");
  setTemp->add_option("DIR", o.dir, "the product folder")->required();
  setTemp->add_option("NAME", o.name, "a relative name inside DIR; made when missing")->required();
  CLI::App* check = app.add_subcommand(
      "check", "test the setup as the converter will meet it with ZV=DIR; exit 0 when ready");
  check->add_option("DIR", o.dir, "the product folder (default: the folder ZV names)");
  CLI::App* dump = app.add_subcommand("dump", "print any database file as JSON");
  dump->add_option("FILE", o.dir, "the database file")->required();
  app.footer(
      "Names are found without regard to case. The setup keeps names in 40-character "
      "fields: ZV may hold at most 28 characters; keep product folders short (/opt/zv, "
      "~/zv) and the temporary folder's name relative.");
  const auto known = [&](const std::string& name) {
    for (const CLI::App* sub : app.get_subcommands({})) {
      if (sub->check_name(name)) return true;
    }
    return false;
  };
  if (argc > 1 && argv[1][0] != '-' && !known(argv[1])) {
    std::cerr << "vorsetup: unknown command " << argv[1] << "\n" << kUsage << "\n";
    return 2;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    std::cerr << "vorsetup: " << e.what() << "\n" << kUsage << "\n";
    return 2;
  }
  o.dirGiven = check->count("DIR") != 0;
  for (const std::string* arg : {&o.dir, &o.name}) {
    if (arg->size() > kNameCapacity) {
      std::cerr << "vorsetup: name longer than " << kNameCapacity
                << " characters: " << arg->substr(0, 40) << "...\n";
      return 1;
    }
  }
  if (check->parsed()) return RunCheck(o);
  return System::Run(argc, argv, [&] {
    openDatabase = nullptr;
    activeFile.clear();
    System::InstallTermProc(ReportStop);
    if (create->parsed()) {
      Create(o.dir);
    } else if (show->parsed()) {
      Show(o.dir);
    } else if (setTemp->parsed()) {
      SetTemp(o.dir, o.name);
    } else if (dump->parsed()) {
      Dump(o.dir);
    }
  });
}
