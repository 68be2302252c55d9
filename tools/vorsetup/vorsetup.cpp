// vorsetup: creates and looks after a product directory, the folder that ZV
// names, so that the converter can start on a fresh machine.
//
//   vorsetup create DIR          DIR\Install.DB with working defaults, and DIR\TEMP
//   vorsetup show DIR            schema, dates and the fourteen name fields
//   vorsetup set-temp DIR NAME   the temporary directory name
//   vorsetup dump FILE           any database file as JSON
//
// Every failure is one line on the screen and exit code 1; nothing is
// reported as done after a write that failed.

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "database/Database.h"
#include "database/DatabaseInternal.h"
#include "database/Install.h"
#include "system/BIOS.h"
#include "system/DOS.h"
#include "system/FIO.h"
#include "system/RawStrings.h"
#include "system/System.h"

namespace {

using Database::Get16;
using Database::Get32;
using Database::Put16;
using Database::Put32;

constexpr char kSchemaName[] = "[QXINST]";
constexpr char kSchemaVersion[] = "2.24";
constexpr char kUsage[] = "Usage: vorsetup create DIR | show DIR | set-temp DIR NAME | dump FILE";
constexpr uint16_t kNameCapacity = 127;  // a name buffer holds 127 characters and a NUL
constexpr size_t kMaxProductDir = Install::kNameFieldSize - 1 - sizeof "\\Install.DB" + 1;
constexpr uint16_t kTempNameInRecord = Install::kTempDirectoryOffset - Install::kRecordOffset;

// The nine record types of the setup database, one list of each under the
// root; field f of the root holds the value that LoadSetup copies.
struct TypeDefinition {
  const char* label;
  uint16_t dataSize;
};
constexpr TypeDefinition kTypes[] = {
    {"SortWeights", 256},
    {"FoldingMap", 256},
    {"SecondCaseMap", 256},
    {"Table4", 256},
    {"Table5", 256},
    {"Installation", Install::kRecordSize},
    {"Settings7", Install::kField7Size},
    {"Settings8", Install::kField8Size},
    {"StatusTexts", 1152},
};
constexpr uint16_t kTypeCount = sizeof kTypes / sizeof kTypes[0];
constexpr uint16_t kInstallationType = 6;

// The file that an engine call is working on; a stop inside the engine (a
// damaged file) then still gets its one clear line.
std::string activeFile;
// The database open at the moment; a stop releases it.
Database::DatabaseDescriptor* openDatabase = nullptr;

void ReportStop() {
  if (openDatabase != nullptr) Database::CancelDatabaseCopy(openDatabase);
  if (activeFile.empty()) return;
  const std::string line = "vorsetup: " + activeFile + " is damaged or cannot be read";
  BIOS::WriteString(std::span<const char>(line.c_str(), line.size() + 1));
  BIOS::WriteLn();
}

[[noreturn]] void Fail(const std::string& text) {
  activeFile.clear();
  const std::string line = "vorsetup: " + text;
  FIO::FatalError(1, std::span<const char>(line.c_str(), line.size() + 1));
}

// Standard output is DOS handle 1.
void Out(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const uint16_t n =
        static_cast<uint16_t>(text.size() - done > 32768 ? 32768 : text.size() - done);
    FIO::WriteBlock(1, text.data() + done, n);
    if (FIO::FileResult != 0 || FIO::LastCount != n) Fail("cannot write the output");
    done += n;
  }
}

std::string NextArgument() {
  char arg[256];
  DOS::NextArg(arg);
  if (RawStrings::Length(arg) > kNameCapacity) {
    Fail("name longer than 127 characters: " + std::string(arg, 40) + "...");
  }
  return arg;
}

bool EndsWithSeparator(const std::string& s) {
  return !s.empty() && (s.back() == '\\' || s.back() == '/');
}

// Joins with the separator that dir itself uses; the file layer takes both.
std::string InDirectory(const std::string& dir, const std::string& name) {
  const char* separator =
      dir.find('/') != std::string::npos && dir.find('\\') == std::string::npos ? "/" : "\\";
  std::string path = EndsWithSeparator(dir) ? dir + name : dir + separator + name;
  if (path.size() > kNameCapacity) Fail("name longer than 127 characters: " + path);
  return path;
}

std::span<const char> Text(const std::string& s) { return {s.c_str(), s.size() + 1}; }

std::string FieldText(const uint8_t* bytes, size_t size) {
  size_t n = 0;
  while (n < size && bytes[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(bytes), n);
}

std::string Date(uint16_t packed) {
  char text[16];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u", 1980u + (packed >> 9), (packed >> 5) & 15u,
                packed & 31u);
  return text;
}

// The upper-case form in which GetEnv hands the directory to the loader.
std::string AsProductDir(const std::string& dir) {
  std::string upper = dir;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

// Stops with a clear line unless path is a setup database of the expected
// schema and version.
void RequireSetup(const std::string& path) {
  switch (Database::CheckDatabase(Text(path), kSchemaName, kSchemaVersion)) {
    case Database::kCheckOk:
      return;
    case Database::kCheckCannotOpen:
      Fail("cannot open " + path);
    case Database::kCheckWrongSchemaName:
    case Database::kCheckWrongSchemaVersion: {
      char name[11];
      char version[11];
      Database::GetSchemaId(Text(path), name, version);
      Fail(path + " holds schema " + FieldText(reinterpret_cast<uint8_t*>(name), 11) + " version " +
           FieldText(reinterpret_cast<uint8_t*>(version), 11) + ", not " + kSchemaName + " " +
           kSchemaVersion);
    }
    default:
      Fail(path + " is not a database");
  }
}

// Reads the raw 94-byte header of a database file.
void ReadFileHeader(const std::string& path, uint8_t* header) {
  const FIO::Handle h = FIO::Open(Text(path), 0);
  if (h < 0) Fail("cannot open " + path);
  FIO::ReadBlock(h, header, Database::kHeaderSize);
  const bool whole = FIO::LastCount == Database::kHeaderSize;
  FIO::Close(h);
  if (!whole) Fail(path + " is not a database");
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
    fields[kInstallationType - 1].push_back(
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
    case 1:  // weights: the character codes themselves
    case 4:
    case 5:
      for (int c = 0; c < 256; ++c) value[c] = static_cast<uint8_t>(c);
      break;
    case 2:  // folding: a-z to A-Z
    case 3:  // second case: A-Z to a-z
      for (int c = 0; c < 256; ++c) value[c] = static_cast<uint8_t>(c);
      for (int c = 0; c < 26; ++c) {
        if (f == 2) value['a' + c] = static_cast<uint8_t>('A' + c);
        if (f == 3) value['A' + c] = static_cast<uint8_t>('a' + c);
      }
      break;
    case kInstallationType:
      for (size_t i = 0; i < 5; ++i)
        value[kTempNameInRecord + i] = static_cast<uint8_t>("TEMP\\"[i]);
      break;
    default:
      break;
  }
  return value;
}

void WriteFileOrFail(FIO::Handle h, const std::vector<uint8_t>& bytes, const std::string& name) {
  FIO::WriteBlock(h, bytes.data(), static_cast<uint16_t>(bytes.size()));
  const bool ok = FIO::FileResult == 0 && FIO::LastCount == bytes.size();
  FIO::Close(h);
  if (!ok) {
    FIO::Delete(Text(name));
    Fail("cannot write " + name);
  }
}

// Checks that files can be made in dir by making and removing one.
bool CanCreateIn(const std::string& dir) {
  char made[128] = {};
  const std::string withSeparator = InDirectory(dir, "");
  const FIO::Handle h = FIO::CreateTemp(Text(withSeparator), made);
  if (h < 0) return false;
  FIO::Close(h);
  FIO::Delete(made);
  return true;
}

void Create(const std::string& dir) {
  const std::string path = InDirectory(dir, "Install.DB");
  if (FIO::Exists(Text(path))) Fail(path + " exists already");
  const std::string dirWithSeparator = InDirectory(dir, "");
  char schemaName[128] = {};
  const FIO::Handle schema = FIO::CreateTemp(Text(dirWithSeparator), schemaName);
  if (schema < 0) Fail("cannot create files in " + dir);
  const std::string schemaPath = schemaName;
  WriteFileOrFail(schema, SchemaFile(), schemaPath);

  activeFile = path;
  const bool created = Database::CreateDatabase(Text(path), Text(schemaPath));
  FIO::Delete(Text(schemaPath));
  if (!created) {
    FIO::Delete(Text(path));
    Fail("cannot write " + path);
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
      Fail("cannot write " + path);
    }
  }
  if (!Database::CloseDatabase(d)) {
    FIO::Delete(Text(path));
    Fail("cannot write " + path);
  }
  activeFile.clear();

  const std::string temp = InDirectory(dir, "TEMP");
  FIO::CreateDir(Text(temp));  // it may be there already
  if (!CanCreateIn(temp)) Fail("cannot create files in " + temp);
  std::string text = "vorsetup: created " + path + "\n";
  // ZV + "\Install.DB" must fit the loader's 40-character name field.
  if (dir.size() > kMaxProductDir) {
    text += "vorsetup: note: ZV may hold at most " + std::to_string(kMaxProductDir) +
            " characters; " + dir + " has " + std::to_string(dir.size()) + "\n";
  }
  Out(text);
}

// ------------------------------------------------------------------ show

// The installation record (root field 6), read without changing the file.
std::vector<uint8_t> ReadInstallationRecord(const std::string& path) {
  activeFile = path;
  Database::DatabaseDescriptor*& d = openDatabase;
  Database::ReadDatabase(Text(path), d);
  std::vector<uint8_t> record(Install::kRecordSize, 0);
  Database::SelectRoot(*d);
  Database::SelectField(*d, kInstallationType);
  const bool valid = Database::NextRecord(*d) == Database::Status::Done &&
                     Database::GetDataLength(*d) >= kTempNameInRecord + Install::kNameFieldSize &&
                     Database::GetDataLength(*d) <= Install::kRecordSize &&
                     Database::ReadCurrent(*d, record.data()) == Database::Status::Done;
  Database::CloseDatabase(d);
  if (!valid) Fail(path + " has no valid installation record");
  activeFile.clear();
  return record;
}

void Show(const std::string& dir) {
  const std::string path = InDirectory(dir, "Install.DB");
  RequireSetup(path);
  uint8_t header[Database::kHeaderSize];
  ReadFileHeader(path, header);
  char name[11];
  char version[11];
  Database::GetSchemaId(Text(path), name, version);

  const std::vector<uint8_t> record = ReadInstallationRecord(path);
  const std::string productDir = AsProductDir(dir);
  std::string text;
  text += "Schema:       " + FieldText(reinterpret_cast<uint8_t*>(name), 11) + " version " +
          FieldText(reinterpret_cast<uint8_t*>(version), 11) + "\n";
  text += "Created:      " + Date(Get16(header + Database::kCreatedOffset)) + "\n";
  text += "Last written: " + Date(Get16(header + Database::kWrittenOffset)) + "\n";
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

void SetTemp(const std::string& dir, std::string name) {
  if (!EndsWithSeparator(name))
    name += "\\";  // the file layer wants a directory with its separator
  if (name.size() >= Install::kNameFieldSize) Fail("name longer than 39 characters: " + name);
  const std::string path = InDirectory(dir, "Install.DB");
  RequireSetup(path);
  std::vector<uint8_t> record = ReadInstallationRecord(path);
  for (uint16_t i = 0; i < Install::kNameFieldSize; ++i) {
    record[kTempNameInRecord + i] = i < name.size() ? static_cast<uint8_t>(name[i]) : 0;
  }

  // The change is written into a copy that replaces the setup only when
  // every write succeeded, so a failed write leaves the old setup intact.
  char copyName[128] = {};
  const FIO::Handle h = FIO::CreateTemp(Text(InDirectory(dir, "")), copyName);
  if (h < 0) Fail("cannot create files in " + dir);
  FIO::Close(h);
  const std::string copy = copyName;
  activeFile = path;
  Database::DatabaseDescriptor*& d = openDatabase;
  Database::OpenDatabaseCopy(Text(path), Text(copy), d);
  // The record is known to be there, so nothing new is made on the way.
  std::vector<uint8_t> old(Install::kRecordSize, 0);
  const bool written =
      Database::GoToNthOfField(*d, kInstallationType, 1) == Database::Status::Done &&
      Database::ReadCurrent(*d, old.data()) == Database::Status::Done &&
      Database::WriteValue(*d, record.data()) == Database::Status::Done;
  if (!Database::CloseDatabase(d) || !written) {
    FIO::Delete(Text(copy));
    Fail("cannot write " + path);
  }
  FIO::Delete(Text(path));
  FIO::Rename(Text(copy), Text(path));
  if (FIO::FileResult != 0) Fail("cannot replace " + path + " by " + copy);
  activeFile.clear();
  Out("vorsetup: TempDirectory of " + path + " is now " + name + "\n");
}

// ------------------------------------------------------------------ dump

std::string Json(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string Hex(const uint8_t* bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

class Dumper {
 public:
  static constexpr int kMaxDepth = 200;  // two steps per level of nesting

  explicit Dumper(Database::DatabaseDescriptor& d) : d_(d) {}

  // The lists in the slots of record owner, as a JSON array.
  std::string Lists(Database::RecordId owner, int depth) {
    if (depth > kMaxDepth) Fail(activeFile + " nests lists more than 100 levels deep");
    uint8_t* header = Database::GetRecordHeader(d_, owner);
    const bool root = Database::IsKind(header, Database::RecordKind::RootRecord);
    std::vector<uint16_t> fields;  // the field number of each slot
    if (root) {
      for (uint16_t s = 1; s <= Database::RecSlotCount(header); ++s) fields.push_back(s);
    } else if (Database::RecSlotCount(header) != 0) {
      const uint8_t* type = Database::RecordTypeEntry(d_, Database::RecType(header));
      const uint32_t first = Get16(type + Database::kTypeFirstFieldOffset);
      const uint32_t number = Get16(type + Database::kTypeFieldCountOffset);
      for (uint32_t f = first; f < first + number; ++f) {
        const uint8_t* field = Database::FieldEntry(d_, static_cast<uint16_t>(f));
        if (field[Database::kFieldKindOffset] == Database::kListFieldKind) {
          fields.push_back(Get16(field + Database::kFieldListTypeOffset));
        }
      }
    }
    std::string out = "[";
    const std::string indent(static_cast<size_t>(depth) * 2 + 2, ' ');
    for (size_t s = 0; s < fields.size() && s < Database::RecSlotCount(header); ++s) {
      header = Database::GetRecordHeader(d_, owner);
      const uint8_t* slot = Database::SlotAt(header, static_cast<uint16_t>(s + 1));
      const Database::RecordId head = Get32(slot);
      const Database::RecordId end = Get32(slot + 4);
      out += s == 0 ? "\n" : ",\n";
      out += indent + "{\"slot\": " + std::to_string(s + 1) +
             ", \"field\": " + std::to_string(fields[s]) + ", \"head\": " + std::to_string(head) +
             ", \"end\": " + std::to_string(end) + ", \"elements\": [";
      if (head != 0 || end != 0) out += Elements(owner, fields[s], depth + 1);
      out += "]}";
    }
    if (!fields.empty()) {
      out += '\n';
      out.append(static_cast<size_t>(depth) * 2, ' ');
    }
    return out + "]";
  }

 private:
  std::string Elements(Database::RecordId owner, uint16_t field, int depth) {
    std::string out;
    const std::string indent(static_cast<size_t>(depth) * 2 + 2, ' ');
    Database::SelectRecord(d_, owner);
    Database::SelectField(d_, field);
    bool first = true;
    while (Database::NextRecord(d_) == Database::Status::Done) {
      const Database::RecordId id = d_.cursor;
      if (!seen_.insert(id).second) Fail(activeFile + " is damaged: its lists go round in a cycle");
      std::vector<uint8_t> data(Database::GetDataLength(d_), 0);
      if (!data.empty() && Database::ReadCurrent(d_, data.data()) != Database::Status::Done) {
        Fail(activeFile + " is damaged: element " + std::to_string(id) + " cannot be read");
      }
      out += first ? "\n" : ",\n";
      first = false;
      out += indent + "{\"id\": " + std::to_string(id) +
             ", \"position\": " + std::to_string(Database::FindMapEntry(d_, id).position) +
             ", \"length\": " + std::to_string(data.size()) + ", \"data\": \"" +
             Hex(data.data(), data.size()) + "\", \"lists\": " + Lists(id, depth + 1) + "}";
      Database::SelectRecord(d_, id);
    }
    return first ? out : out + "\n" + std::string(static_cast<size_t>(depth) * 2, ' ');
  }

  Database::DatabaseDescriptor& d_;
  std::set<Database::RecordId> seen_;
};

void Dump(const std::string& path) {
  switch (Database::CheckDatabase(Text(path), "", "")) {
    case Database::kCheckCannotOpen:
      Fail("cannot open " + path);
    case Database::kCheckNotDatabase:
      Fail(path + " is not a database");
    case Database::kCheckWrongEngineVersion:
      Fail(path + " is not a database of engine version 1.00");
    default:
      break;  // any schema, even an unreadable schema id
  }
  uint8_t header[Database::kHeaderSize];
  ReadFileHeader(path, header);

  activeFile = path;
  Database::DatabaseDescriptor*& d = openDatabase;
  Database::ReadDatabase(Text(path), d);
  std::string out = "{\n  \"file\": " + Json(path) + ",\n";
  out += "  \"header\": {\"magic\": " + Json(FieldText(header + Database::kMagicOffset, 11)) +
         ", \"version\": " + Json(FieldText(header + Database::kVersionOffset, 11)) +
         ", \"created\": \"" + Date(Get16(header + Database::kCreatedOffset)) +
         "\", \"written\": \"" + Date(Get16(header + Database::kWrittenOffset)) +
         "\", \"lastId\": " + std::to_string(Get32(header + Database::kLastIdOffset)) +
         ", \"appendPosition\": " + std::to_string(Get32(header + Database::kAppendOffset)) +
         "},\n";
  static const char* const kAreaNames[] = {"schema id", "record types", "fields",
                                           "records",   "map",          "free space"};
  out += "  \"areas\": [";
  for (uint16_t a = 1; a <= Database::kAreaCount; ++a) {
    const uint8_t* area = header + Database::kAreasOffset + (a - 1) * Database::kAreaDescriptorSize;
    out += std::string(a == 1 ? "\n" : ",\n") + "    {\"area\": " + std::to_string(a) +
           ", \"content\": \"" + kAreaNames[a - 1] +
           "\", \"position\": " + std::to_string(Get32(area + Database::kAreaPositionOffset)) +
           ", \"length\": " + std::to_string(Get32(area + Database::kAreaLengthOffset)) +
           ", \"count\": " + std::to_string(Get16(area + Database::kAreaCountOffset)) + "}";
  }
  out += "\n  ],\n";
  if (d->schemaId != nullptr && d->schemaIdBytes >= Database::kSchemaIdSize) {
    out += "  \"schemaId\": {\"name\": " + Json(FieldText(d->schemaId, 11)) +
           ", \"version\": " + Json(FieldText(d->schemaId + 11, 11)) + "},\n";
  } else {
    out += "  \"schemaId\": null,\n";
  }
  out += "  \"recordTypes\": [";
  for (uint16_t t = 1; t <= Database::AreaCount(*d, Database::kRecordTypeArea); ++t) {
    const uint8_t* e = Database::RecordTypeEntry(*d, t);
    out += std::string(t == 1 ? "\n" : ",\n") + "    {\"type\": " + std::to_string(t) +
           ", \"label\": " + Json(FieldText(e, Database::kLabelSize)) +
           ", \"dataSize\": " + std::to_string(Get16(e + Database::kTypeDataSizeOffset)) +
           ", \"firstField\": " + std::to_string(Get16(e + Database::kTypeFirstFieldOffset)) +
           ", \"fieldCount\": " + std::to_string(Get16(e + Database::kTypeFieldCountOffset)) + "}";
  }
  out += "\n  ],\n  \"fields\": [";
  for (uint16_t f = 1; f <= Database::AreaCount(*d, Database::kFieldArea); ++f) {
    const uint8_t* e = Database::FieldEntry(*d, f);
    out += std::string(f == 1 ? "\n" : ",\n") + "    {\"field\": " + std::to_string(f) +
           ", \"label\": " + Json(FieldText(e, Database::kLabelSize)) +
           ", \"kind\": " + std::to_string(e[Database::kFieldKindOffset]) +
           ", \"listType\": " + std::to_string(Get16(e + Database::kFieldListTypeOffset)) +
           ", \"position\": " + std::to_string(Get16(e + Database::kFieldPositionOffset)) + "}";
  }
  out += "\n  ],\n  \"freeSpace\": [";
  for (uint16_t i = 0; i < d->freeCount; ++i) {
    const uint8_t* e = d->freeBlock + i * Database::kFreeEntrySize;
    out += std::string(i == 0 ? "" : ", ") +
           "{\"size\": " + std::to_string(Get16(e + Database::kFreeSizeOffset)) +
           ", \"position\": " + std::to_string(Get32(e + Database::kFreePositionOffset)) + "}";
  }
  out += "],\n";
  Dumper dumper(*d);
  out += "  \"root\": {\"id\": 1, \"lists\": " + dumper.Lists(1, 1) + "}\n}\n";
  Database::CloseDatabase(d);
  activeFile.clear();
  Out(out);
}

void Body() {
  openDatabase = nullptr;
  activeFile.clear();
  System::InstallTermProc(ReportStop);
  const std::string command = NextArgument();
  std::vector<std::string> args;
  for (std::string a = NextArgument(); !a.empty(); a = NextArgument()) args.push_back(a);
  if (command == "create" && args.size() == 1) {
    Create(args[0]);
  } else if (command == "show" && args.size() == 1) {
    Show(args[0]);
  } else if (command == "set-temp" && args.size() == 2) {
    SetTemp(args[0], args[1]);
  } else if (command == "dump" && args.size() == 1) {
    Dump(args[0]);
  } else {
    FIO::FatalError(1, kUsage);
  }
}

}  // namespace

int main(int argc, char** argv) { return System::Run(argc, argv, Body); }
