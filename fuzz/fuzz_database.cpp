// The database engine on an arbitrary database file: CheckDatabase and
// GetSchemaId, opening (read-only or for update), a walk over every list the
// file holds, a script of cursor, reading and editing operations, and the
// closing with its write-back.
//
// Input layout: the database file, then the script, then one byte n giving
// the script's length (n bytes before it; the file is the rest). The first
// script byte chooses the opening: bit 7 set opens for update. Each further
// script byte is one operation (byte % kOperations), and most take the next
// byte as their argument.
//
// Every run goes through System::Run. CheckDatabase and GetSchemaId must
// never stop the program; anything else may end in a stop (HALT for a
// damaged file) with exit code 1. A run must never end in a signal, a
// sanitizer report or a hang, and a database closed normally must report
// its write-back sound (no write of the file failed).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "database/Database.h"
#include "fuzz/FuzzSupport.h"
#include "platform/Platform.h"

namespace {

using Database::DatabaseDescriptor;
using Database::RecordId;
using Database::Status;

constexpr char kFile[] = "FUZZ.DB";

const uint8_t* script = nullptr;
size_t scriptSize = 0;
bool closedFine = false;

// Destinations and sources hold any element (data lengths are words).
uint8_t buffer[65536];
uint8_t source[65536];

// Operations of the walk and the script together; a bound keeps a file with
// many lists from taking long.
constexpr uint32_t kStepBudget = 4000;
uint32_t steps = 0;
bool Spend() { return ++steps <= kStepBudget; }

// CheckDatabase and GetSchemaId answer for any file and never stop.
void CheckWithoutStopping() {
  try {
    (void)Database::CheckDatabase(kFile, "[QXINST]", "2.24");
    char name[11];
    char version[11];
    Database::GetSchemaId(kFile, name, version);
  } catch (const platform::StopRequest&) {
    fuzz::Fail("CheckDatabase or GetSchemaId stopped the program");
  }
}

// The field numbers of the record's lists; a bound keeps a root of many
// slots from taking long.
std::vector<uint16_t> ListFields(DatabaseDescriptor& d, RecordId record) {
  std::vector<uint16_t> fields;
  const uint16_t count = std::min<uint16_t>(Database::CountLists(d, record), 24);
  for (uint16_t n = 1; n <= count; ++n) fields.push_back(Database::GetList(d, record, n).field);
  return fields;
}

// Every list under the record, to a depth of 4, with each reading operation
// tried on the way.
void Walk(DatabaseDescriptor& d, RecordId record, int depth) {
  if (depth > 4 || !Spend()) return;
  Database::SelectRecord(d, record);
  const std::vector<uint16_t> fields = ListFields(d, record);
  for (uint16_t field : fields) {
    if (!Spend()) return;
    Database::SelectRecord(d, record);
    uint16_t n = 0;
    Database::CountField(d, field, n);
    Database::SelectField(d, field);
    std::vector<RecordId> elements;
    while (Spend() && elements.size() < 64) {
      const Status s = Database::ReadNext(d, buffer);
      if (s != Status::Done && s != Status::WrongKind) break;
      RecordId id = d.cursor;
      if (Database::GetRecordKind(d, id) != Database::RecordKind::Element) break;
      elements.push_back(id);
      if (s == Status::WrongKind) continue;
      uint16_t position = 0;
      Database::GetPosition(d, position);
      (void)Database::ReadCurrent(d, buffer);
    }
    (void)Database::ReadPrevious(d, buffer);
    Database::CountList(d, n);
    (void)Database::ReadNth(d, 2, buffer);
    Database::GoToListHead(d);
    buffer[sizeof buffer - 1] = 0;
    (void)Database::FindRecord(d, 1, "TEMP\\");
    for (RecordId id : elements) Walk(d, id, depth + 1);
  }
}

uint8_t NextByte(size_t& at) { return at < scriptSize ? script[at++] : 0; }

constexpr uint8_t kOperations = 29;

void RunScript(DatabaseDescriptor*& d) {
  size_t at = 1;
  while (at < scriptSize && Spend()) {
    const uint8_t op = static_cast<uint8_t>(script[at++] % kOperations);
    const uint8_t arg = NextByte(at);
    const uint16_t field = static_cast<uint16_t>(arg % 16 + 1);
    switch (op) {
      case 0:
        Database::SelectRoot(*d);
        break;
      case 1:
        Database::SelectField(*d, field);
        break;
      case 2:
        (void)Database::NextRecord(*d);
        break;
      case 3:
        (void)Database::PreviousRecord(*d);
        break;
      case 4:
        (void)Database::ReadCurrent(*d, buffer);
        break;
      case 5:
        (void)Database::ReadNext(*d, buffer);
        break;
      case 6:
        (void)Database::ReadPrevious(*d, buffer);
        break;
      case 7:
        (void)Database::GoToNth(*d, static_cast<uint16_t>(arg % 8 + 1));
        break;
      case 8:
        (void)Database::ReadNth(*d, static_cast<uint16_t>(arg % 8 + 1), buffer);
        break;
      case 9:
        Database::GoToListHead(*d);
        break;
      case 10:
        Database::GoToListEnd(*d);
        break;
      case 11:
        Database::SelectParent(*d);
        break;
      case 12: {
        // A key from the data last read, so that matches happen.
        char key[201];
        std::memcpy(key, buffer + arg % 64, 200);
        key[200] = 0;
        (void)Database::FindRecord(*d, static_cast<uint16_t>(arg % 20 + 1), key);
        break;
      }
      case 13: {
        uint16_t n = 0;
        Database::CountList(*d, n);
        break;
      }
      case 14: {
        uint16_t n = 0;
        Database::CountField(*d, field, n);
        break;
      }
      case 15: {
        uint16_t n = 0;
        Database::GetPosition(*d, n);
        break;
      }
      case 16: {
        RecordId id = 0;
        Database::CurrentRecordId(*d, id);
        break;
      }
      case 17:
        Database::SetDataBudget(*d, static_cast<uint32_t>(arg) * 97);
        break;
      case 18: {
        RecordId id = 0;
        void* data = nullptr;
        Database::PinCurrent(*d, id, data);
        if (arg & 1) Database::UnpinRecord(*d, id, (arg & 2) != 0);
        break;
      }
      case 19:
        (void)Database::GetDataLength(*d);
        break;
      case 20:
        Database::SelectRecord(*d, arg);
        break;
      case 21:
        (void)Database::GoToNthOfField(*d, field, static_cast<uint16_t>(arg / 16 + 1));
        break;
      case 22:
        (void)Database::ReadNthOfField(*d, field, static_cast<uint16_t>(arg / 16 + 1), buffer);
        break;
      case 23:
        (void)Database::FindAndRead(*d, static_cast<uint16_t>(arg % 20 + 1), "", buffer);
        break;
      case 24:
        (void)Database::WriteValue(*d, source);
        break;
      case 25:
        (void)Database::InsertRecord(*d, source);
        break;
      case 26:
        (void)Database::DeleteRecord(*d);
        break;
      case 27:
        Database::ClearDatabase(*d);
        break;
      case 28:
        if (!Database::FlushDatabase(*d)) fuzz::Fail("a write-back to a sound disk failed");
        break;
    }
  }
}

void Body() {
  closedFine = false;
  CheckWithoutStopping();
  DatabaseDescriptor* d = nullptr;
  if (scriptSize > 0 && (script[0] & 0x80) != 0) {
    Database::OpenDatabase(kFile, d);
  } else {
    Database::ReadDatabase(kFile, d);
  }
  Walk(*d, 1, 0);
  RunScript(d);
  if (!Database::CloseDatabase(d)) fuzz::Fail("closing reported a failed write to a sound disk");
  closedFine = true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::EnterWorkFolder("database");
  for (size_t i = 0; i < sizeof source; ++i) source[i] = static_cast<uint8_t>(i * 7 + 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t n = std::min<size_t>(data[size - 1], size - 1);
  script = data + size - 1 - n;
  scriptSize = n;
  steps = 0;
  fuzz::WriteFile(kFile, data, size - 1 - n);
  const int code = fuzz::RunProgram({"dbfuzz"}, Body);
  if (closedFine) fuzz::Require(code == 0, "the database closed but the run failed");
  return 0;
}
