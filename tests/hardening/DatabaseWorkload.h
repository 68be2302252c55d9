// A database life in one program run: a database created from a schema
// file, opened for update twice (new elements in nested lists, changed and
// deleted elements, more element data than the data budget holds, so that
// changed elements are written as they are evicted), and rewritten into a
// copy. A write-back that reports a failed write stops the run, as a
// careful caller does.
//
// Schema "[WORK]" "1.0", the root holding one list of each type:
//   1 Folder  24 bytes, key text at 1, a list of Entries
//   2 Entry   12 bytes, key text at 1, a list of Notes
//   3 Note     6 bytes
//   4 Blob  3000 bytes

#ifndef TIFF2VOR_TESTS_HARDENING_DATABASEWORKLOAD_H_
#define TIFF2VOR_TESTS_HARDENING_DATABASEWORKLOAD_H_

#include <cstdint>
#include <vector>

namespace workload {

// The schema file's bytes.
std::vector<uint8_t> SchemaFile();

// File names inside the current folder.
inline constexpr char kSchema[] = "WORK.SCH";
inline constexpr char kDatabase[] = "WORK.DB";
inline constexpr char kCopy[] = "COPY.DB";

// The program body: expects kSchema in the current folder and leaves
// kDatabase and kCopy there.
void Run();
// The same with fewer blobs (Run has 8), for a database of a few KB.
void RunWith(uint16_t blobs);

}  // namespace workload

#endif  // TIFF2VOR_TESTS_HARDENING_DATABASEWORKLOAD_H_
