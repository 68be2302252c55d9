// vorsetup dump: a whole database file as JSON, built from the engine's
// read-only view of the file.
//
// The document holds, in this order: "file"; "header" (magic, version, the
// two dates as YYYY-MM-DD, lastId, appendPosition) as the file holds it;
// "areas", the six area descriptors; "schemaId" (name, version, or null);
// "recordTypes" and "fields", the schema tables; "freeSpace"; and "root",
// the tree of lists: each list gives its slot, the field that reaches it,
// its head and end ids and its elements, and each element its id, position,
// data length, data in hex and its own lists. Stored texts are read one byte
// a character (the byte's code is the character's).
//
// The text is laid out for reading: the top object, and the arrays of
// areas, record types, fields, lists and elements, one entry to a line,
// indented by nesting; everything else on one line with ", " between items;
// characters outside printable ASCII as \u escapes.

#ifndef TIFF2VOR_TOOLS_VORSETUP_SETUPDUMP_H_
#define TIFF2VOR_TOOLS_VORSETUP_SETUPDUMP_H_

#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "database/Database.h"

namespace SetupDump {

using Json = nlohmann::ordered_json;

// What the engine reads but a dump cannot show: lists nested more than 100
// deep, lists that go round in a cycle, an element whose data cannot be
// read. what() says it of the file ("is damaged: ...").
struct Damaged : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The document of the database open in d, read from the file path, whose
// header as stored is header. Leaves the cursor anywhere; changes nothing.
// A damaged file stops the program as the engine does, or throws Damaged.
Json Document(Database::DatabaseDescriptor& d, const std::string& path,
              const Database::FileHeader& header);

// The document's text in the dump's layout, ending with a line end.
std::string Write(const Json& document);

// A packed date (year - 1980) * 512 + month * 32 + day as YYYY-MM-DD.
std::string Date(uint16_t packed);

}  // namespace SetupDump

#endif  // TIFF2VOR_TOOLS_VORSETUP_SETUPDUMP_H_
