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
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "database/Database.h"
#include "database/Install.h"
#include "database/SetupSchema.h"
#include "system/BIOS.h"
#include "system/DOS.h"
#include "system/FIO.h"
#include "system/RawStrings.h"
#include "system/System.h"

namespace {

using Database::Put16;
using Database::Put32;
using SetupSchema::kInstallation;
using SetupSchema::kTypeCount;
using SetupSchema::kTypes;

constexpr auto& kSchemaName = SetupSchema::kName;
constexpr auto& kSchemaVersion = SetupSchema::kVersion;
constexpr char kUsage[] = "Usage: vorsetup create DIR | show DIR | set-temp DIR NAME | dump FILE";
constexpr uint16_t kNameCapacity = 127;  // a name buffer holds 127 characters and a NUL
constexpr size_t kMaxProductDir = Install::kNameFieldSize - 1 - sizeof "\\Install.DB" + 1;
constexpr uint16_t kTempNameInRecord = Install::kTempDirectoryOffset - Install::kRecordOffset;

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
  Database::SelectField(*d, kInstallation);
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
  Database::FileHeader header;
  if (!Database::ReadFileHeader(Text(path), header)) Fail(path + " is not a database");
  char name[11];
  char version[11];
  Database::GetSchemaId(Text(path), name, version);

  const std::vector<uint8_t> record = ReadInstallationRecord(path);
  const std::string productDir = AsProductDir(dir);
  std::string text;
  text += "Schema:       " + FieldText(reinterpret_cast<uint8_t*>(name), 11) + " version " +
          FieldText(reinterpret_cast<uint8_t*>(version), 11) + "\n";
  text += "Created:      " + Date(header.created) + "\n";
  text += "Last written: " + Date(header.written) + "\n";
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
  const bool written = Database::GoToNthOfField(*d, kInstallation, 1) == Database::Status::Done &&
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

using Json = nlohmann::ordered_json;

// A stored text as JSON text: each byte is the character of that code.
Json Latin1(const char* bytes, size_t size) {
  std::string text;
  for (size_t i = 0; i < size && bytes[i] != '\0'; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      text += static_cast<char>(c);
    } else {
      text += static_cast<char>(0xC0 | (c >> 6));
      text += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return text;
}
Json Latin1(const std::string& s) { return Latin1(s.c_str(), s.size()); }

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

// Writes a dump in its layout: the top object, and the arrays of areas,
// record types, fields, lists and elements, one entry to a line, indented
// by nesting; everything else on one line, items apart by ", ". Characters
// outside printable ASCII are written as \u escapes.
class DumpWriter {
 public:
  static std::string Write(const Json& document) {
    std::string out = "{\n";
    size_t i = 0;
    for (const auto& [key, value] : document.items()) {
      out += "  " + Quoted(key) + ": ";
      Value(out, value, IsBroken(key), 2, true);
      out += ++i < document.size() ? ",\n" : "\n";
    }
    return out + "}\n";
  }

 private:
  static bool IsBroken(const std::string& key) {
    return key == "areas" || key == "recordTypes" || key == "fields" || key == "lists" ||
           key == "elements";
  }

  static std::string Quoted(const std::string& utf8) {
    std::string out = "\"";
    for (size_t i = 0; i < utf8.size();) {
      const auto c = static_cast<unsigned char>(utf8[i]);
      uint32_t code = c;
      size_t n = 1;
      if (c >= 0xF0) {
        code = c & 0x07u;
        n = 4;
      } else if (c >= 0xE0) {
        code = c & 0x0Fu;
        n = 3;
      } else if (c >= 0xC0) {
        code = c & 0x1Fu;
        n = 2;
      }
      for (size_t k = 1; k < n && i + k < utf8.size(); ++k) {
        code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
      }
      i += n;
      char esc[16];
      if (code == '"' || code == '\\') {
        out += '\\';
        out += static_cast<char>(code);
      } else if (code >= 0x20 && code < 0x7F) {
        out += static_cast<char>(code);
      } else if (code < 0x10000) {
        std::snprintf(esc, sizeof esc, "\\u%04x", code);
        out += esc;
      } else {
        code -= 0x10000;
        std::snprintf(esc, sizeof esc, "\\u%04x\\u%04x", 0xD800 + (code >> 10),
                      0xDC00 + (code & 0x3FF));
        out += esc;
      }
    }
    return out + "\"";
  }

  // line: the indent of the line on which the value starts; a broken array
  // puts its entries two further in and closes on a line of its own, which
  // at the top level it does even when empty.
  static void Value(std::string& out, const Json& v, bool broken, size_t line, bool top) {
    if (v.is_string()) {
      out += Quoted(v.get<std::string>());
    } else if (v.is_object()) {
      out += '{';
      size_t i = 0;
      for (const auto& [key, value] : v.items()) {
        if (i++ != 0) out += ", ";
        out += Quoted(key) + ": ";
        Value(out, value, IsBroken(key), line, false);
      }
      out += '}';
    } else if (v.is_array() && broken) {
      out += '[';
      for (size_t i = 0; i < v.size(); ++i) {
        out += i == 0 ? "\n" : ",\n";
        out.append(line + 2, ' ');
        Value(out, v[i], false, line + 2, false);
      }
      if (!v.empty() || top) {
        out += '\n';
        out.append(line, ' ');
      }
      out += ']';
    } else if (v.is_array()) {
      out += '[';
      for (size_t i = 0; i < v.size(); ++i) {
        if (i != 0) out += ", ";
        Value(out, v[i], false, line, false);
      }
      out += ']';
    } else {
      out += v.dump();
    }
  }
};

// The tree of lists, walked through the engine's read-only view.
class Dumper {
 public:
  static constexpr int kMaxDepth = 100;  // levels of nesting

  explicit Dumper(Database::DatabaseDescriptor& d) : d_(d) {}

  // The lists in the slots of record owner.
  Json Lists(Database::RecordId owner, int depth) {
    if (depth > kMaxDepth) Fail(activeFile + " nests lists more than 100 levels deep");
    Json lists = Json::array();
    const uint16_t count = Database::CountLists(d_, owner);
    for (uint16_t n = 1; n <= count; ++n) {
      const Database::ListSlot list = Database::GetList(d_, owner, n);
      Json elements = Json::array();
      if (list.head != 0 || list.end != 0) elements = Elements(owner, list.field, depth);
      lists.push_back({{"slot", list.slot},
                       {"field", list.field},
                       {"head", list.head},
                       {"end", list.end},
                       {"elements", std::move(elements)}});
    }
    return lists;
  }

 private:
  Json Elements(Database::RecordId owner, uint16_t field, int depth) {
    Json elements = Json::array();
    Database::SelectRecord(d_, owner);
    Database::SelectField(d_, field);
    while (Database::NextRecord(d_) == Database::Status::Done) {
      Database::RecordId id = 0;
      Database::CurrentRecordId(d_, id);
      if (!seen_.insert(id).second) Fail(activeFile + " is damaged: its lists go round in a cycle");
      std::vector<uint8_t> data(Database::GetDataLength(d_), 0);
      if (!data.empty() && Database::ReadCurrent(d_, data.data()) != Database::Status::Done) {
        Fail(activeFile + " is damaged: element " + std::to_string(id) + " cannot be read");
      }
      Json element = {{"id", id},
                      {"position", Database::RecordPosition(d_, id)},
                      {"length", data.size()},
                      {"data", Hex(data.data(), data.size())}};
      element["lists"] = Lists(id, depth + 1);
      elements.push_back(std::move(element));
      Database::SelectRecord(d_, id);
    }
    return elements;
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
  Database::FileHeader header;
  if (!Database::ReadFileHeader(Text(path), header)) Fail(path + " is not a database");

  activeFile = path;
  Database::DatabaseDescriptor*& d = openDatabase;
  Database::ReadDatabase(Text(path), d);
  Json document;
  document["file"] = Latin1(path);
  document["header"] = {{"magic", Latin1(header.magic, sizeof header.magic)},
                        {"version", Latin1(header.version, sizeof header.version)},
                        {"created", Date(header.created)},
                        {"written", Date(header.written)},
                        {"lastId", header.lastId},
                        {"appendPosition", header.appendPosition}};
  static const char* const kAreaNames[] = {"schema id", "record types", "fields",
                                           "records",   "map",          "free space"};
  Json areas = Json::array();
  for (uint16_t a = 1; a <= Database::kAreaCount; ++a) {
    const Database::Area& area = header.areas[a - 1];
    areas.push_back({{"area", a},
                     {"content", kAreaNames[a - 1]},
                     {"position", area.position},
                     {"length", area.length},
                     {"count", area.count}});
  }
  document["areas"] = std::move(areas);
  char name[Database::kTextFieldSize];
  char version[Database::kTextFieldSize];
  document["schemaId"] = nullptr;
  if (Database::GetLoadedSchemaId(*d, name, version)) {
    document["schemaId"] = {{"name", Latin1(name, sizeof name)},
                            {"version", Latin1(version, sizeof version)}};
  }
  Json types = Json::array();
  for (uint16_t t = 1; t <= Database::RecordTypeCount(*d); ++t) {
    const Database::RecordTypeInfo e = Database::GetRecordType(*d, t);
    types.push_back({{"type", t},
                     {"label", Latin1(e.label, sizeof e.label)},
                     {"dataSize", e.dataSize},
                     {"firstField", e.firstField},
                     {"fieldCount", e.fieldCount}});
  }
  document["recordTypes"] = std::move(types);
  Json fields = Json::array();
  for (uint16_t f = 1; f <= Database::FieldCount(*d); ++f) {
    const Database::FieldInfo e = Database::GetField(*d, f);
    fields.push_back({{"field", f},
                      {"label", Latin1(e.label, sizeof e.label)},
                      {"kind", e.kind},
                      {"listType", e.listType},
                      {"position", e.position}});
  }
  document["fields"] = std::move(fields);
  Json free = Json::array();
  for (uint16_t i = 1; i <= Database::FreeRangeCount(*d); ++i) {
    const Database::FreeRange e = Database::GetFreeRange(*d, i);
    free.push_back({{"size", e.size}, {"position", e.position}});
  }
  document["freeSpace"] = std::move(free);
  Dumper dumper(*d);
  document["root"] = {{"id", 1}, {"lists", dumper.Lists(1, 1)}};
  Database::CloseDatabase(d);
  activeFile.clear();
  Out(DumpWriter::Write(document));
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
