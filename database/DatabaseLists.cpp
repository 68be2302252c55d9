// Database: moving along record lists and between a record and its
// sub-lists, reading and writing element data, inserting and deleting,
// searching, counting, pinning and the data budget.

#include "database/Database.h"
#include "database/DatabaseInternal.h"
#include "system/Fast.h"
#include "system/RawStrings.h"
#include "system/System.h"

namespace Database {

namespace {

// Pinned and PinnedDirty give false here although their data is in memory. Readers and writers
// that halt on false therefore refuse an element whose data pointer PinRecord has handed out.
bool IsLoadedState(EntryState s) { return s == EntryState::Loaded || s == EntryState::LoadedDirty; }

// Copies the cursor element's data out. ReadCurrent checks the entry state
// before the data length; the stepping reads check the length first.
Status ReadCursorElement(DatabaseDescriptor& d, void* destination, bool stateFirst) {
  uint8_t* header = nullptr;
  uint8_t* data = nullptr;
  CurrentRecord(d, header, data);
  const uint16_t n = RecDataLength(header);
  const EntryState state = FindMapEntry(d, d.cursor).state;
  // The order shows for a pinned element with no data: ReadCurrent halts here, while the stepping
  // reads return WrongKind on the next line.
  if (stateFirst && !IsLoadedState(state)) HALT();
  if (n == 0) return Status::WrongKind;
  if (!IsLoadedState(state)) HALT();
  // Copies the whole data part, so destination must have room for n bytes; no size is passed in to
  // check against.
  Fast::MoveBlock(data, destination, n);
  return Status::Done;
}

// Gives the number of slots a new record of this type needs, one for each list field. With first
// field 5 and 4 fields, entries 5 to 8 are examined.
uint16_t ListFieldCount(DatabaseDescriptor& d, uint16_t recordType) {
  const uint8_t* type = RecordTypeEntry(d, recordType);
  const uint32_t first = Get16(type + kTypeFirstFieldOffset);
  const uint32_t number = Get16(type + kTypeFieldCountOffset);
  uint16_t lists = 0;
  // The counter is 32 bits wide because first + number can pass 65535. From first = 65535 with 3
  // fields the bound is 65538, and the check below halts at 65536 instead of letting the cast wrap
  // to 0.
  for (uint32_t f = first; f < first + number; ++f) {
    if (f > 0xFFFF) HALT();
    if (FieldEntry(d, static_cast<uint16_t>(f))[kFieldKindOffset] == kListFieldKind) ++lists;
  }
  return lists;
}

// Jumps by way of the parent instead of walking the list, since the parent's slot holds the ids of
// both head and end. A cursor already on the wanted boundary stays put; one on a record that is
// neither element, head nor end halts.
void GoToListBoundary(DatabaseDescriptor& d, bool toEnd) {
  const uint8_t* h = CurrentHeader(d);
  const RecordKind here = toEnd ? RecordKind::ListEnd : RecordKind::ListHead;
  const RecordKind other = toEnd ? RecordKind::ListHead : RecordKind::ListEnd;
  if (IsKind(h, here)) return;
  if (!IsKind(h, RecordKind::Element) && !IsKind(h, other)) HALT();
  const uint16_t type = RecType(h);
  SelectParent(d);
  SelectSlot(d, type, toEnd);
}

}  // namespace

// ------------------------------------------------------------------- moving

void SelectParent(DatabaseDescriptor& d) {
  // Records of one list share their parent, as InsertRecord copies it from the neighbour, so this
  // leads to the owner from an element, a head or an end alike.
  const uint8_t* h = CurrentHeader(d);
  const RecordId parent = RecParent(h);
  if (parent == 0) HALT();  // the root has no parent
  SetCursor(d, parent);
}

void SelectRecord(DatabaseDescriptor& d, RecordId id) { SetCursor(d, id); }

void GoToListHead(DatabaseDescriptor& d) { GoToListBoundary(d, false); }

void GoToListEnd(DatabaseDescriptor& d) { GoToListBoundary(d, true); }

// AtHead has two cases: a cursor already on the head does not move, while one on the first element
// moves onto the head. From the list end the step reaches the last element.
Status PreviousRecord(DatabaseDescriptor& d) {
  const uint8_t* h = CurrentHeader(d);
  if (IsKind(h, RecordKind::ListHead)) return Status::AtHead;
  if (!IsKind(h, RecordKind::Element) && !IsKind(h, RecordKind::ListEnd)) {
    return Status::WrongKind;
  }
  h = SetCursor(d, RecPrevious(h));
  if (IsKind(h, RecordKind::ListHead)) return Status::AtHead;
  if (!IsKind(h, RecordKind::Element)) return Status::WrongKind;
  return Status::Done;
}

// Counts from 1, starting at the head whatever element the cursor was on. If the list has fewer
// than n elements, the cursor is left on the list end.
Status GoToNth(DatabaseDescriptor& d, uint16_t n) {
  if (n == 0) HALT();
  GoToListHead(d);
  // No CountStep is needed: k reaches n before it could wrap, so even links that form a cycle give
  // at most n steps.
  for (uint16_t k = 1;; ++k) {
    const uint8_t* h = SetCursor(d, RecNext(CurrentHeader(d)));
    if (IsKind(h, RecordKind::ListEnd)) return Status::NotFound;
    if (!IsKind(h, RecordKind::Element)) return Status::WrongKind;
    if (k == n) return Status::Done;
  }
}

// The cursor stays inside the sub-list afterwards, also when the result is NotFound; a caller that
// needs the owner again must go back to it.
Status GoToNthOfField(DatabaseDescriptor& d, uint16_t field, uint16_t n) {
  SelectField(d, field);
  return GoToNth(d, n);
}

// The search begins after the cursor record, so from the head it covers the whole list, and a
// repeated call from a match finds the next one. Without a match the cursor ends on the list end.
Status FindRecord(DatabaseDescriptor& d, uint16_t fieldIndex, std::span<const char> key) {
  char wanted[kMaxKeyLength + 1];
  RawStrings::Assign(key, wanted);
  const uint16_t p = Get16(FieldEntry(d, fieldIndex) + kFieldPositionOffset);
  const uint8_t* h = CurrentHeader(d);
  if (!IsKind(h, RecordKind::ListHead) && !IsKind(h, RecordKind::Element)) {
    return Status::WrongKind;
  }
  uint32_t steps = 0;
  for (;;) {
    CountStep(d, steps);
    h = SetCursor(d, RecNext(h));
    if (IsKind(h, RecordKind::ListEnd)) return Status::AtEnd;
    if (!IsKind(h, RecordKind::Element)) return Status::WrongKind;
    uint8_t* header = nullptr;
    uint8_t* data = nullptr;
    CurrentRecord(d, header, data);
    h = header;
    const uint16_t n = RecDataLength(header);
    // The key text starts at byte p - 1 and ends at a NUL or the data's end.
    if (p == 0 || p > n) HALT();
    // The stored position counts from 1. With p = 12 and n = 40 the text starts at data + 11 and
    // may run for 29 bytes, which keeps the comparison inside the record.
    const std::span<const char> text(reinterpret_cast<const char*>(data) + (p - 1), n - (p - 1));
    if (RawStrings::Equal(wanted, text)) return Status::Done;
  }
}

// -------------------------------------------------------- reading, writing

Status ReadCurrent(DatabaseDescriptor& d, void* destination) {
  const uint8_t* h = CurrentHeader(d);
  if (IsKind(h, RecordKind::ListHead)) return Status::AtHead;
  if (IsKind(h, RecordKind::ListEnd)) return Status::AtEnd;
  if (!IsKind(h, RecordKind::Element)) return Status::WrongKind;
  return ReadCursorElement(d, destination, true);
}

// The cursor moves even when no data is copied; on any status but Done the destination is left
// untouched.
Status ReadPrevious(DatabaseDescriptor& d, void* destination) {
  const Status status = PreviousRecord(d);
  return status != Status::Done ? status : ReadCursorElement(d, destination, false);
}

Status ReadNth(DatabaseDescriptor& d, uint16_t n, void* destination) {
  const Status status = GoToNth(d, n);
  return status != Status::Done ? status : ReadCursorElement(d, destination, false);
}

Status ReadNthOfField(DatabaseDescriptor& d, uint16_t field, uint16_t n, void* destination) {
  const Status status = GoToNthOfField(d, field, n);
  return status != Status::Done ? status : ReadCursorElement(d, destination, false);
}

Status FindAndRead(DatabaseDescriptor& d, uint16_t fieldIndex, std::span<const char> key,
                   void* destination) {
  const Status status = FindRecord(d, fieldIndex, key);
  return status != Status::Done ? status : ReadCursorElement(d, destination, false);
}

// Overwrites the whole data part, so source must supply as many bytes as the record's data length.
// A pinned element halts: its data is changed through the pointer from PinRecord and reported to
// UnpinRecord.
Status WriteValue(DatabaseDescriptor& d, const void* source) {
  if (!IsKind(CurrentHeader(d), RecordKind::Element)) return Status::WrongKind;
  uint8_t* header = nullptr;
  uint8_t* data = nullptr;
  CurrentRecord(d, header, data);
  MapEntry& e = FindMapEntry(d, d.cursor);
  if (!IsLoadedState(e.state)) HALT();
  const uint16_t n = RecDataLength(header);
  if (n == 0) return Status::WrongKind;
  Fast::MoveBlock(source, data, n);
  // The state is what records the change, as nothing is written to the file here.
  e.state = EntryState::LoadedDirty;
  return Status::Done;
}

// Inserts before the cursor element. On the head the cursor first steps to the next record, so the
// new element becomes the first; on the list end it becomes the last, which also covers an empty
// list.
Status InsertRecord(DatabaseDescriptor& d, const void* source) {
  uint8_t* h = nullptr;
  uint8_t* data = nullptr;
  CurrentRecord(d, h, data);
  if (IsKind(h, RecordKind::ListHead)) h = SetCursor(d, RecNext(h));
  uint16_t dataLength = 0;
  uint16_t slots = 0;
  if (IsKind(h, RecordKind::Element)) {
    dataLength = RecDataLength(h);
    slots = RecSlotCount(h);
  } else if (IsKind(h, RecordKind::ListEnd)) {
    // An end record has no element to copy sizes from, so they come from the schema's entry for
    // its type.
    GetTypeDataSize(d, RecType(h), dataLength);
    slots = ListFieldCount(d, RecType(h));
  } else {
    return Status::WrongKind;
  }
  // Tested before any link changes, so DatabaseFull leaves the list as it was.
  if (!MapHasRoom(d, 1)) return Status::DatabaseFull;
  const RecordId at = d.cursor;
  const RecordId previous = RecPrevious(h);
  uint8_t* newHeader = nullptr;
  uint8_t* newData = nullptr;
  // The new record gets its own links first, then both neighbours are turned to it. Inserting X
  // before B in A, B gives X previous A and next B, then B previous X and A next X.
  CreateRecord(d, RecType(h), RecordKind::Element, slots, dataLength, source, RecParent(h), at,
               previous, newHeader, newData);
  const RecordId id = RecId(newHeader);
  // Headers stay in memory while data comes and goes, so h is still the
  // cursor record's header.
  SetRecPrevious(h, id);
  MarkChanged(FindMapEntry(d, at));
  uint8_t* previousHeader = nullptr;
  uint8_t* previousData = nullptr;
  GetRecord(d, previous, previousHeader, previousData);
  SetRecNext(previousHeader, id);
  MarkChanged(FindMapEntry(d, previous));
  return Status::Done;
}

Status DeleteRecord(DatabaseDescriptor& d) {
  uint8_t* h = CurrentHeader(d);
  if (!IsKind(h, RecordKind::Element)) return Status::WrongKind;
  const RecordId id = d.cursor;
  // Its sub-lists must be empty; their heads and ends go with it.
  const uint16_t slots = RecSlotCount(h);
  // A slot with both ids 0 has no list records. Otherwise the list is empty exactly when the
  // head's next is the end; a remaining element, or just one id set, halts.
  for (uint16_t i = 1; i <= slots; ++i) {
    uint8_t* slot = SlotAt(h, i);
    const RecordId head = Get32(slot);
    const RecordId end = Get32(slot + 4);
    if (head == 0 && end == 0) continue;
    if (head == 0 || end == 0 || RecNext(GetRecordHeader(d, head)) != end) HALT();
    ReleaseRecord(d, head);
    MarkErased(d, FindMapEntry(d, head));
    ReleaseRecord(d, end);
    MarkErased(d, FindMapEntry(d, end));
    Put32(slot, 0);
    Put32(slot + 4, 0);
  }
  MapEntry& e = FindMapEntry(d, id);
  if (IsLoadedState(e.state)) {
    // Only elements whose data is in memory are in LoadedList; one changed
    // while its data was on disk is not.
    if (InLoadedList(d, id)) ForgetLoaded(d, id);
  } else if (e.state != EntryState::OnDisk && e.state != EntryState::HeaderLoaded) {
    // Reached for a pinned element, whose data a caller may still be using through its pointer.
    HALT();
  }
  // Both links are read before the release, because h points into the header of the record being
  // given up.
  const RecordId previous = RecPrevious(h);
  const RecordId next = RecNext(h);
  ReleaseRecord(d, id);
  MarkErased(d, e);
  uint8_t* ph = GetRecordHeader(d, previous);
  SetRecNext(ph, next);
  MarkChanged(FindMapEntry(d, previous));
  uint8_t* nh = GetRecordHeader(d, next);
  SetRecPrevious(nh, previous);
  MarkChanged(FindMapEntry(d, next));
  // The cursor lands on the following record, so repeated calls from the first element empty the
  // list, until the list end gives WrongKind.
  SetCursor(d, next);
  return Status::Done;
}

// ----------------------------------------------------------------- counting

void CurrentRecordId(DatabaseDescriptor& d, RecordId& id) {
  if (!IsKind(CurrentHeader(d), RecordKind::Element)) HALT();
  id = d.cursor;
}

// The result counts from 1, as GoToNth does: the third element is reached after 3 steps. The walk
// stops on the target, so the cursor is back where it started.
void GetPosition(DatabaseDescriptor& d, uint16_t& n) {
  RecordId target = 0;
  CurrentRecordId(d, target);
  GoToListHead(d);
  n = 0;
  uint32_t steps = 0;
  while (d.cursor != target) {
    CountStep(d, steps);
    if (NextRecord(d) != Status::Done) HALT();
    ++n;
  }
}

void CountList(DatabaseDescriptor& d, uint16_t& n) {
  const RecordId noted = d.cursor;
  GoToListHead(d);
  n = 0;
  uint32_t steps = 0;
  for (;;) {
    // The step onto the list end is guarded too but not counted in n: head, A, B, end takes 3
    // steps and gives 2.
    CountStep(d, steps);
    const Status status = NextRecord(d);
    if (status == Status::AtEnd) break;
    if (status != Status::Done) HALT();
    ++n;
  }
  SetCursor(d, noted);
}

void CountField(DatabaseDescriptor& d, uint16_t field, uint16_t& n) {
  uint8_t* header = nullptr;
  RecordId owner = 0;
  const uint16_t index = LocateField(d, field, header, owner);
  const uint8_t* slot = SlotAt(header, index);
  // No list records exist for this field, so the count is 0 without entering a list.
  if (Get32(slot) == 0 && Get32(slot + 4) == 0) {
    n = 0;
    return;
  }
  SelectField(d, field);
  CountList(d, n);
  // CountList restores the cursor only to its place in the sub-list, so the return to the owner is
  // done here.
  SetCursor(d, owner);
}

// ---------------------------------------------------------- pinning, budget

void PinRecord(DatabaseDescriptor& d, RecordId id, void*& data) {
  uint8_t* header = nullptr;
  uint8_t* bytes = nullptr;
  GetRecord(d, id, header, bytes);
  if (!IsKind(header, RecordKind::Element)) HALT();
  ForgetLoaded(d, id);  // not there: it is pinned already
  TouchPinned(d, id);
  MapEntry& e = FindMapEntry(d, id);
  // An unsaved change survives pinning: LoadedDirty becomes PinnedDirty.
  e.state = e.state == EntryState::LoadedDirty ? EntryState::PinnedDirty : EntryState::Pinned;
  // Pinned data does not count against the budget.
  const uint16_t n = RecDataLength(header);
  // Held at 0 because the subtraction is unsigned: 1000 less 200 gives 800, but 100 less 200 would
  // wrap to a huge total.
  d.loadedBytes = d.loadedBytes >= n ? d.loadedBytes - n : 0;
  data = bytes;
}

void PinCurrent(DatabaseDescriptor& d, RecordId& id, void*& data) {
  CurrentRecordId(d, id);
  PinRecord(d, id, data);
}

// Halts unless the element is pinned. Afterwards the pointer from PinRecord must not be used,
// since the data may again be released to make room.
void UnpinRecord(DatabaseDescriptor& d, RecordId id, bool changed) {
  MapEntry& e = FindMapEntry(d, id);
  if (e.state != EntryState::Pinned && e.state != EntryState::PinnedDirty) HALT();
  ForgetPinned(d, id);
  // A change noted earlier outlasts changed = false, so it still reaches the file.
  e.state =
      changed || e.state == EntryState::PinnedDirty ? EntryState::LoadedDirty : EntryState::Loaded;
  // Room is made before the element rejoins LoadedList, so it can never be
  // the one released to make it.
  ReserveDataMemory(d, RecDataLength(e.header));
  TouchLoaded(d, id);
}

void SetDataBudget(DatabaseDescriptor& d, uint32_t bytes) {
  d.dataBudget = bytes == 0 ? kDefaultBudget : bytes;
  // Asking for 0 bytes applies the new budget at once instead of at the next load.
  ReserveDataMemory(d, 0);
}

void GetTypeDataSize(DatabaseDescriptor& d, uint16_t recordType, uint16_t& size) {
  size = Get16(RecordTypeEntry(d, recordType) + kTypeDataSizeOffset);
}

}  // namespace Database
