/*
 * Builds schema files byte by byte from plain descriptions, creates databases from them through
 * the engine, and edits and reads those databases by root field. A description becomes an image
 * whose header points at three areas laid end to end: schema id, record types and fields. Append
 * and Texts work through the descriptor's one cursor, so a call moves it away from where a test
 * had put it. They also use the root field number as the type number, which holds because the root
 * has one slot per type.
 */
#include "tests/database/DatabaseTestKit.h"

#include <random>

namespace database_kit {

using namespace Database;

namespace {

void PutText(std::vector<uint8_t>& b, size_t at, const std::string& text, size_t room) {
  for (size_t i = 0; i < text.size() && i < room; ++i) b[at + i] = static_cast<uint8_t>(text[i]);
}

void PutArea(std::vector<uint8_t>& b, size_t at, uint32_t position, uint32_t length,
             uint16_t count) {
  Put32(&b[at], position);
  Put32(&b[at + 4], length);
  Put16(&b[at + 8], count);
}

}  // namespace

// Sizes the zero-filled image first and then fills it in place, so bytes not set stay zero and
// short texts end in a NUL. The declared length of the id area comes from the spec, while the room
// kept for it is fixed.
std::vector<uint8_t> SchemaBytes(const SchemaSpec& spec) {
  size_t fieldCount = 0;
  for (const TypeSpec& t : spec.types) fieldCount += t.fields.size();
  const uint32_t idAt = kSchemaHeaderSize;
  const uint32_t typesAt = idAt + kSchemaIdSize;
  const uint32_t fieldsAt = typesAt + static_cast<uint32_t>(spec.types.size()) * kRecordTypeSize;
  std::vector<uint8_t> b(fieldsAt + fieldCount * kFieldEntrySize, 0);
  PutText(b, kMagicOffset, spec.magic, 11);
  PutText(b, kVersionOffset, spec.engineVersion, 11);
  PutArea(b, kSchemaAreasOffset, idAt, spec.schemaIdLength, 1);
  PutArea(b, kSchemaAreasOffset + 10, typesAt,
          static_cast<uint32_t>(spec.types.size()) * kRecordTypeSize,
          static_cast<uint16_t>(spec.types.size()));
  PutArea(b, kSchemaAreasOffset + 20, fieldsAt, static_cast<uint32_t>(fieldCount) * kFieldEntrySize,
          static_cast<uint16_t>(fieldCount));
  PutText(b, idAt + kSchemaNameOffset, spec.name, 11);
  PutText(b, idAt + kSchemaVersionOffset, spec.version, 11);
  uint16_t next = 1;
  for (size_t t = 0; t < spec.types.size(); ++t) {
    const TypeSpec& type = spec.types[t];
    const size_t at = typesAt + t * kRecordTypeSize;
    PutText(b, at, type.label, kLabelSize);
    Put16(&b[at + kTypeDataSizeOffset], type.dataSize);
    // Field numbers start at 1 and run on across the types; 0 marks a type without fields. In
    // TestSchema, Item gets first field 1, Part gets 3 and Mark gets 0.
    Put16(&b[at + kTypeFirstFieldOffset], type.fields.empty() ? 0 : next);
    Put16(&b[at + kTypeFieldCountOffset], static_cast<uint16_t>(type.fields.size()));
    for (const FieldSpec& f : type.fields) {
      const size_t fat = fieldsAt + (next - 1) * kFieldEntrySize;
      PutText(b, fat, f.label, kLabelSize);
      b[fat + kFieldKindOffset] = f.kind;
      Put16(&b[fat + kFieldListTypeOffset], f.listType);
      Put16(&b[fat + kFieldPositionOffset], f.position);
      ++next;
    }
  }
  return b;
}

SchemaSpec TestSchema() {
  SchemaSpec s;
  s.types = {
      {16, {{0, 0, 1, "key"}, {1, kPart, 0, "parts"}}, "Item"},
      {8, {{0, 0, 1, "key"}}, "Part"},
      {0, {}, "Mark"},
      {15000, {}, "Large"},
      {6000, {}, "Medium"},
      {4, {}, "Small"},
  };
  return s;
}

std::string MakeDatabase(const TempDir& dir, const SchemaSpec& spec, const std::string& name) {
  const std::string schema = dir.File(name + ".schema");
  WriteFile(schema, SchemaBytes(spec));
  const std::string path = dir.File(name);
  EXPECT_TRUE(CreateDatabase(path, schema));
  return path;
}

std::vector<uint8_t> Value(uint16_t size, const std::string& text) {
  std::vector<uint8_t> v(size, 0);
  for (size_t i = 0; i < text.size() && i < size; ++i) v[i] = static_cast<uint8_t>(text[i]);
  return v;
}

// Text longer than the type's data size is cut. On return the cursor rests on the new element, and
// callers go on from there.
RecordId Append(DatabaseDescriptor& d, uint16_t field, const std::string& text) {
  SelectRoot(d);
  SelectField(d, field);
  GoToListEnd(d);
  uint16_t size = 0;
  GetTypeDataSize(d, field, size);
  const std::vector<uint8_t> v = Value(size, text);
  EXPECT_EQ(InsertRecord(d, v.data()), Status::Done);
  // The cursor stays on the list end; the new element is just before it.
  EXPECT_EQ(PreviousRecord(d), Status::Done);
  RecordId id = 0;
  CurrentRecordId(d, id);
  return id;
}

EntryState StateOf(DatabaseDescriptor& d, RecordId id) {
  EntryState state = EntryState::Unused;
  ForEachEntry(d, [&](MapEntry& e) {
    if (e.id == id) state = e.state;
  });
  return state;
}

std::vector<std::string> Texts(DatabaseDescriptor& d, uint16_t field) {
  std::vector<std::string> texts;
  SelectRoot(d);
  SelectField(d, field);
  uint16_t size = 0;
  GetTypeDataSize(d, field, size);
  // The extra zero byte ends a text that fills the whole data size.
  std::vector<uint8_t> buffer(size + 1u, 0);
  while (ReadNext(d, buffer.data()) == Status::Done) {
    texts.emplace_back(reinterpret_cast<const char*>(buffer.data()));
  }
  return texts;
}

}  // namespace database_kit
