/*
 * Builds a schema file in memory from one table of record types, then drives the database engine
 * through three sessions on it. The caller writes the bytes of SchemaFile as kSchema before the
 * run starts. RunWith reuses one descriptor pointer for the sessions, and each step acts where the
 * previous selection left the descriptor, so the order of calls matters. A failed status or close
 * halts the program at once.
 */
#include "tests/hardening/DatabaseWorkload.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "database/Database.h"
#include "database/DatabaseLayout.h"
#include "system/System.h"

namespace workload {

namespace {

using Database::DatabaseDescriptor;
using Database::Status;

// A list field names the type of its elements by its place in Types, counted from 1; a key field
// leaves listType at 0.
struct Field {
  uint8_t kind;  // 1: a list field
  uint16_t listType;
};
struct Type {
  const char* label;
  uint16_t dataSize;
  std::vector<Field> fields;
};

// The order is part of the script: listType and the field numbers in RunWith both count these rows
// from 1. The data sizes must agree with the sizes RunWith gives to Value, since the engine is
// handed only a pointer.
const std::vector<Type>& Types() {
  static const std::vector<Type> types = {
      {"Folder", 24, {{0, 0}, {1, 2}}},
      {"Entry", 12, {{0, 0}, {1, 3}}},
      {"Note", 6, {{0, 0}}},
      {"Blob", 3000, {{0, 0}}},
  };
  return types;
}

void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { Database::Put16(&b[at], v); }
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { Database::Put32(&b[at], v); }
// The terminating zero is not copied; the text ends because SchemaFile starts from a zero-filled
// buffer.
void PutText(std::vector<uint8_t>& b, size_t at, const char* text) {
  std::memcpy(&b[at], text, std::strlen(text));
}
void PutArea(std::vector<uint8_t>& b, size_t at, uint32_t position, uint32_t length,
             uint16_t count) {
  Put32(b, at + Database::kAreaPositionOffset, position);
  Put32(b, at + Database::kAreaLengthOffset, length);
  Put16(b, at + Database::kAreaCountOffset, count);
}

// Every call of the script must succeed on a sound disk; anything else is a
// stop, as for any damage the engine meets.
void Expect(Status s) {
  if (s != Status::Done) HALT();
}

// An element's data: its key text, then a pattern that differs per salt.
std::vector<uint8_t> Value(uint16_t size, const std::string& key, uint8_t salt) {
  // Value(6, "n1", 21) starts as 21, 52, 83, 114, 145, 176; the key and its zero then replace the
  // first three bytes. A key that does not fit is cut and has no zero.
  std::vector<uint8_t> v(size);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i * 31 + salt);
  std::memcpy(v.data(), key.c_str(), std::min<size_t>(key.size() + 1, size));
  return v;
}

// The list must have been selected beforehand; going to its end first keeps the elements in the
// order they are added.
void Append(DatabaseDescriptor& d, const std::vector<uint8_t>& value) {
  Database::GoToListEnd(d);
  Expect(Database::InsertRecord(d, value.data()));
}

void Close(DatabaseDescriptor*& d) {
  if (!Database::CloseDatabase(d)) HALT();
}

}  // namespace

// The parts lie end to end: header, id, record types, field entries. Each start is computed from
// the one before, and the three area descriptors in the header repeat those positions with the
// counts 1, 4 and 6.
std::vector<uint8_t> SchemaFile() {
  const auto& types = Types();
  uint16_t fieldCount = 0;
  for (const Type& t : types) fieldCount = static_cast<uint16_t>(fieldCount + t.fields.size());
  const uint32_t idAt = Database::kSchemaHeaderSize;
  const uint32_t typesAt = idAt + Database::kSchemaIdSize;
  const uint32_t fieldsAt =
      typesAt + static_cast<uint32_t>(types.size()) * Database::kRecordTypeSize;
  std::vector<uint8_t> b(fieldsAt + fieldCount * Database::kFieldEntrySize, 0);
  PutText(b, Database::kMagicOffset, Database::kMagic);
  PutText(b, Database::kVersionOffset, Database::kEngineVersion);
  const size_t areas = Database::kSchemaAreasOffset;
  PutArea(b, areas, idAt, Database::kSchemaIdSize, 1);
  PutArea(b, areas + Database::kAreaDescriptorSize, typesAt,
          static_cast<uint32_t>(types.size()) * Database::kRecordTypeSize,
          static_cast<uint16_t>(types.size()));
  PutArea(b, areas + 2 * Database::kAreaDescriptorSize, fieldsAt,
          fieldCount * Database::kFieldEntrySize, fieldCount);
  PutText(b, idAt + Database::kSchemaNameOffset, "[WORK]");
  PutText(b, idAt + Database::kSchemaVersionOffset, "1.0");
  // Fields are numbered from 1 across all types, so Folder starts at 1, Entry at 3, Note at 5 and
  // Blob at 6. The first number is stored before the inner loop moves next on.
  uint16_t next = 1;
  for (size_t t = 0; t < types.size(); ++t) {
    const size_t at = typesAt + t * Database::kRecordTypeSize;
    PutText(b, at, types[t].label);
    Put16(b, at + Database::kTypeDataSizeOffset, types[t].dataSize);
    Put16(b, at + Database::kTypeFirstFieldOffset, next);
    Put16(b, at + Database::kTypeFieldCountOffset, static_cast<uint16_t>(types[t].fields.size()));
    for (const Field& f : types[t].fields) {
      const size_t fa = fieldsAt + (next - 1) * Database::kFieldEntrySize;
      PutText(b, fa, f.kind == 1 ? "List" : "Key");
      b[fa + Database::kFieldKindOffset] = f.kind;
      Put16(b, fa + Database::kFieldListTypeOffset, f.listType);
      Put16(b, fa + Database::kFieldPositionOffset, 1);
      ++next;
    }
  }
  return b;
}

void Run() { RunWith(8); }

void RunWith(uint16_t blobs) {
  if (!Database::CreateDatabase(kDatabase, kSchema)) HALT();

  DatabaseDescriptor* d = nullptr;
  Database::OpenDatabase(kDatabase, d);
  for (uint8_t k = 1; k <= 3; ++k) {
    Database::SelectRoot(*d);
    Database::SelectField(*d, 1);
    Append(*d, Value(24, "folder-" + std::to_string(k), k));
  }
  // Entries under folder 2, a note under its first entry.
  Database::SelectRoot(*d);
  Expect(Database::GoToNthOfField(*d, 1, 2));
  Database::SelectField(*d, 2);
  Append(*d, Value(12, "entry-1", 11));
  Append(*d, Value(12, "entry-2", 12));
  // Adding entry-2 moved to the list's end, so entry-1 is chosen again before its note list is
  // selected.
  Expect(Database::GoToNth(*d, 1));
  Database::SelectField(*d, 3);
  Append(*d, Value(6, "n1", 21));
  // More blob data than the budget of 20,000 bytes: early blobs are
  // released (and written) while later ones come in.
  for (uint16_t k = 1; k <= blobs; ++k) {
    // Eight blobs make 24,000 bytes; with six or fewer the blobs alone stay within the budget.
    Database::SelectRoot(*d);
    Database::SelectField(*d, 4);
    Append(*d, Value(3000, "blob-" + std::to_string(k), static_cast<uint8_t>(40 + k)));
  }
  Database::SelectRoot(*d);
  Expect(Database::GoToNthOfField(*d, 1, 1));
  // The key text stays the same and only the pattern after it changes, through the new salt.
  Expect(Database::WriteValue(*d, Value(24, "folder-1", 99).data()));
  Database::SelectRoot(*d);
  Expect(Database::GoToNthOfField(*d, 1, 3));
  // Folder 3 has no entries; folder 2 must stay, as the second session looks it up by key.
  Expect(Database::DeleteRecord(*d));
  Close(d);

  // A second session: a small budget, changes spread over the file.
  Database::OpenDatabase(kDatabase, d);
  // Two blobs need 6000 bytes, so both changed blobs cannot be held at once.
  Database::SetDataBudget(*d, 5000);
  for (uint16_t n : {2, 7}) {
    // A smaller run skips blobs it never made: with 3, only blob 2 is changed.
    if (n > blobs) continue;
    Database::SelectRoot(*d);
    Expect(Database::GoToNthOfField(*d, 4, n));
    Expect(Database::WriteValue(*d, Value(3000, "blob-changed", static_cast<uint8_t>(n)).data()));
  }
  Database::SelectRoot(*d);
  Database::SelectField(*d, 1);
  Expect(Database::FindRecord(*d, 1, "folder-2"));
  Database::SelectField(*d, 2);
  Expect(Database::GoToNth(*d, 2));
  Database::SelectField(*d, 3);
  Append(*d, Value(6, "n2", 22));
  Close(d);

  // The database rewritten into a copy while it is used.
  Database::OpenDatabaseCopy(kDatabase, kCopy, d);
  Database::SelectRoot(*d);
  // The limit keeps the number within the blobs made: with 2, blob 2 is changed instead of blob 3.
  Expect(Database::GoToNthOfField(*d, 4, std::min<uint16_t>(3, blobs)));
  Expect(Database::WriteValue(*d, Value(3000, "blob-copied", 3).data()));
  Close(d);
}

}  // namespace workload
