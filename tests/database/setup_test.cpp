// The setup loader and the setup tool as a user meets them: real processes,
// their screen text (standard error), output and exit codes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/Database.h"
#include "database/DatabaseInternal.h"
#include "tests/common/Programs.h"
#include "tests/database/DatabaseTestKit.h"

namespace database_kit {
namespace {

using namespace Database;

using RunResult = testfiles::Outcome;

// What a run changes in the environment: names set ("NAME=value") and names
// taken away.
struct Env {
  std::vector<std::string> set;
  std::vector<std::string> unset;
};

// Changes only the letters a to z, whatever the locale. The product folder is made in lower case
// while the loader and the tool report it in upper case, so expected texts pass through here
// first.
std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// The default argument "x" only keeps the probe from stopping at its usage line. A test that wants
// to see whether loading stopped it earlier passes an empty list instead.
RunResult Probe(const fs::path& cwd, const Env& env, const std::vector<std::string>& args = {"x"}) {
  return testfiles::RunProgram(SETUP_PROBE_EXE, args,
                               {.cwd = cwd, .setEnv = env.set, .unsetEnv = env.unset});
}

// fileSizeLimit: see RunOptions.
RunResult Tool(const fs::path& cwd, const std::vector<std::string>& args,
               uint64_t fileSizeLimit = 0) {
  return testfiles::RunProgram(VORSETUP_EXE, args, {.cwd = cwd, .fileSizeLimit = fileSizeLimit});
}

Env ZV(const fs::path& dir) { return {{"ZV=" + dir.string()}, {}}; }

// A setup database laid out as Install.DB but with its own data sizes;
// root field `leaveEmpty` gets no element.
std::string MakeSetup(const TempDir& dir, const std::vector<uint16_t>& sizes,
                      uint16_t leaveEmpty = 0) {
  SchemaSpec spec;
  spec.name = "[QXINST]";
  spec.version = "2.24";
  // The types have no fields of their own. The root gets one list field per type, so root field f
  // holds elements of sizes[f - 1] bytes.
  for (uint16_t size : sizes) spec.types.push_back({size, {}, "t"});
  const std::string path = MakeDatabase(dir, spec, "Install.DB");
  DatabaseDescriptor* d = nullptr;
  OpenDatabase(path, d);
  for (uint16_t f = 1; f <= sizes.size(); ++f) {
    // SelectField works from the current record, as the nested inserts further down show, so each
    // round goes back to the root before choosing the next field.
    SelectRoot(*d);
    SelectField(*d, f);
    // Fields count from 1, so the default leaveEmpty of 0 matches none and every field gets its
    // element.
    if (f == leaveEmpty) continue;
    const std::vector<uint8_t> v = Value(sizes[f - 1], "");
    EXPECT_EQ(InsertRecord(*d, v.data()), Status::Done);
  }
  // The database must be closed before the callers copy the file, so a failed close is reported
  // here.
  EXPECT_TRUE(CloseDatabase(d));
  fs::remove(path + ".schema");
  return path;
}

// One size per root field, in field order: field 6 is the 2294-byte record and field 7 the 14-byte
// one. Tests that need a misfit change a copy of this list.
const std::vector<uint16_t> kSetupSizes = {256, 256, 256, 256, 256, 2294, 14, 4, 1152};

// GoogleTest builds a new fixture for each test, so every test starts with an empty work folder
// and no product in it.
class DatabaseSetup : public ::testing::Test {
 protected:
  // A product directory made by the tool, named in lower case.
  void MakeProduct() {
    // An existing directory is no error here, so a test may have made it already. An existing
    // Install.DB would be, because the tool's create refuses to replace one.
    fs::create_directory(Product());
    ASSERT_EQ(Tool(work_.path(), {"create", Product()}).code, 0);
  }
  // The name is kept short because the tool accepts at most 28 characters for a folder that ZV has
  // to hold, and the work folder's own path counts towards that.
  std::string Product() const { return work_.path().string() + "/zv"; }
  TempDir work_;
};

// ------------------------------------------------------------- the loader

TEST_F(DatabaseSetup, LoadsTempDirectoryFromAToolMadeProduct) {
  MakeProduct();
  const RunResult r = Probe(work_.path(), ZV(Product()));
  EXPECT_EQ(r.code, 0) << r.err;
  const std::string dir = Upper(Product());
  // The directory comes back in upper case, but "Install.DB" keeps its spelling. The last part
  // shows the two tables working in opposite directions: folding turns 'a' into 'A', the second
  // case table turns 'A' into 'a'.
  EXPECT_EQ(r.out, dir + "\\TEMP\\\n" + dir + "\\Install.DB\n" + dir + "\\\n" + "a->A A->a\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(DatabaseSetup, RefusedSetupsStopBeforeTheCommandLine) {
  MakeProduct();
  const std::string stamped = work_.path().string() + "/st";
  fs::create_directory(stamped);
  fs::copy_file(Product() + "/Install.DB", stamped + "/Install.DB");
  // Only the copy is stamped, so the product itself stays at 2.24 and can still be copied for the
  // next case.
  ASSERT_EQ(StampSchemaVersion(Text(stamped + "/Install.DB"), "[QXINST]", "2.24", "2.25"), 0);
  const std::string empty = work_.path().string() + "/em";
  fs::create_directory(empty);
  // The slash and the 25-character name add 26 characters to the work folder's path. The setup
  // inside is a good copy, so the length alone is what gets refused.
  const std::string deep = work_.path().string() + "/a-directory-name-too-long";
  fs::create_directory(deep);
  fs::copy_file(Product() + "/Install.DB", deep + "/Install.DB");
  const std::string roomy = work_.path().string() + "/ro";
  fs::create_directory(roomy);
  {
    // The scratch folder goes away at the end of this block, so the file has to be copied out
    // before then.
    TempDir scratch;
    std::vector<uint16_t> sizes = kSetupSizes;
    // One byte over is enough to be refused; the other eight sizes stay right, so nothing else can
    // cause the message.
    sizes[6] = 15;  // field 7 holds 14 bytes
    fs::copy_file(MakeSetup(scratch, sizes), roomy + "/Install.DB");
  }
  const std::string zvMissing = "ZV string not found in DOS environment";
  const std::string invalid = "Invalid version of Install database";
  const struct {
    const char* what;
    Env env;
    std::string message;
  } cases[] = {
      {"ZV unset", {{}, {"ZV"}}, zvMissing},
      {"ZV empty", {{"ZV="}, {}}, zvMissing},
      {"no Install.DB", ZV(empty), invalid},
      {"schema version 2.25", ZV(stamped), invalid},
      {"a value longer than its room", ZV(roomy), invalid},
      {"a product directory too long for the names", ZV(deep), "ZV directory too long"},
  };
  for (const auto& c : cases) {
    const RunResult r = Probe(work_.path(), c.env, {});  // no argument: usage if it got there
    // The code alone proves little, since the usage line also ends with 1. The message and the
    // absence of "Usage" show that the loader did the stopping.
    EXPECT_EQ(r.code, 1) << c.what;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
    EXPECT_EQ(r.out.find("Usage"), std::string::npos) << c.what;
  }
}

TEST_F(DatabaseSetup, EmptyRootFieldHalts) {
  const std::string product = work_.path().string() + "/em";
  fs::create_directory(product);
  {
    TempDir scratch;
    // Field 3 exists in the schema with the right size but its list has no element, so the schema
    // and size checks have nothing to refuse.
    fs::copy_file(MakeSetup(scratch, kSetupSizes, 3), product + "/Install.DB");
  }
  const RunResult r = Probe(work_.path(), ZV(product));
  EXPECT_EQ(r.code, 1);
  // Unlike the refused setups, whose messages are looked for in standard error, this stop leaves
  // its text in standard output.
  EXPECT_NE(r.out.find("HALT called"), std::string::npos) << r.out;
}

// --------------------------------------------------------------- the tool

TEST_F(DatabaseSetup, ToolShowsSetsAndDumps) {
  MakeProduct();
  RunResult r = Tool(work_.path(), {"show", Product()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("Schema:       [QXINST] version 2.24"), std::string::npos) << r.out;
  // The row shows the value as stored, relative to the product, followed by the full path made
  // from it.
  EXPECT_NE(r.out.find("2225  \"TEMP\\\"  \"" + Upper(Product()) + "\\TEMP\\\""), std::string::npos)
      << r.out;

  r = Tool(work_.path(), {"set-temp", Product(), "scratch"});
  ASSERT_EQ(r.code, 0) << r.err;
  r = Probe(work_.path(), ZV(Product()));
  EXPECT_EQ(r.code, 0);
  // "scratch" was given without a backslash and comes back with one at its end. It also keeps its
  // lower case, while the product directory before it is in upper case. Running the probe proves
  // that the loader reads what the tool wrote.
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), Upper(Product()) + "\\scratch\\");

  r = Tool(work_.path(), {"dump", Product() + "/Install.DB"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The count of 28 is the root plus three records for each of the nine root fields: a list head,
  // a list end and the element, so 1 + 9 * 3.
  for (const char* part : {"\"name\": \"[QXINST]\"", "\"version\": \"2.24\"", "\"dataSize\": 2294",
                           "\"count\": 28", "\"data\": \"000102030405"}) {
    EXPECT_NE(r.out.find(part), std::string::npos) << part;
  }
  // Record data is dumped as hex, so the name is searched for as its bytes: 73 is 's', 5c the
  // backslash, and the 00 shows that the name ends there.
  EXPECT_NE(r.out.find("736372617463685c00"), std::string::npos) << "scratch\\ in the record";

  // Any database of the format, nested lists included.
  const std::string nested = MakeDatabase(work_, TestSchema(), "nested.db");
  DatabaseDescriptor* d = nullptr;
  OpenDatabase(nested, d);
  const RecordId item = Append(*d, kItem, "it");
  // There is no SelectRoot here on purpose: the appended item is still current, so the part goes
  // into the item's own list.
  SelectField(*d, kPart);
  const std::vector<uint8_t> part = Value(8, "pa");
  ASSERT_EQ(InsertRecord(*d, part.data()), Status::Done);
  ASSERT_TRUE(CloseDatabase(d));
  r = Tool(work_.path(), {"dump", nested});
  ASSERT_EQ(r.code, 0) << r.err;
  // The comma after the number keeps a short id from matching the start of a longer one. The
  // searches below start at this place, so they cannot be met by anything dumped before the item.
  const size_t itemAt = r.out.find("{\"id\": " + std::to_string(item) + ",");
  ASSERT_NE(itemAt, std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"data\": \"6974", itemAt), std::string::npos);
  EXPECT_NE(r.out.find("\"lists\": [\n", itemAt), std::string::npos);
  EXPECT_NE(r.out.find("\"data\": \"7061000000000000\"", itemAt), std::string::npos) << r.out;
}

// The dump's whole text for a small nested database: the layout (one entry
// to a line where lists run long), the escapes and every number.
TEST_F(DatabaseSetup, ToolDumpsInItsLayout) {
  SchemaSpec spec;
  spec.name = "[SMALL]";
  spec.types = {{4, {{0, 0, 1, "key"}, {1, 2, 1, "parts"}}, "It\xe9m\x01"}, {2, {}, "Part"}};
  const std::string path = MakeDatabase(work_, spec, "small.db");
  DatabaseDescriptor* d = nullptr;
  OpenDatabase(path, d);
  Append(*d, 1, "ab");
  // Fields are chosen by number, not by list slot: "parts" is field 2 of the item but its first
  // list, so the dump shows slot 1, field 2.
  SelectField(*d, 2);
  const std::vector<uint8_t> part = Value(2, "p");
  ASSERT_EQ(InsertRecord(*d, part.data()), Status::Done);
  ASSERT_TRUE(CloseDatabase(d));
  // The name is given relative to the work folder, so the "file" line does not carry a path that
  // changes with each run.
  const RunResult r = Tool(work_.path(), {"dump", "small.db"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::string out = r.out;
  // Both dates depend on the day of the run. Each is 10 characters long and is replaced by a fixed
  // word before the texts are compared.
  for (const std::string key : {"\"created\": \"", "\"written\": \""}) {
    const size_t at = out.find(key);
    ASSERT_NE(at, std::string::npos);
    out.replace(at + key.size(), 10, "DATE");
  }
  // The areas follow each other without gaps: the map starts at 262 + 191 = 453 and ends at 453 +
  // 70 = 523, the append position. Ids run in order of creation: root 1, list head and end 2 and
  // 3, item 4, inner head and end 5 and 6, part 7. The root's second list was never filled, so its
  // head and end are 0.
  EXPECT_EQ(out, R"({
  "file": "small.db",
  "header": {"magic": "[QXDB]", "version": "1.00", "created": "DATE", "written": "DATE", "lastId": 7, "appendPosition": 523},
  "areas": [
    {"area": 1, "content": "schema id", "position": 94, "length": 24, "count": 1},
    {"area": 2, "content": "record types", "position": 118, "length": 72, "count": 2},
    {"area": 3, "content": "fields", "position": 190, "length": 72, "count": 2},
    {"area": 4, "content": "records", "position": 262, "length": 191, "count": 7},
    {"area": 5, "content": "map", "position": 453, "length": 70, "count": 7},
    {"area": 6, "content": "free space", "position": 0, "length": 0, "count": 0}
  ],
  "schemaId": {"name": "[SMALL]", "version": "1.0"},
  "recordTypes": [
    {"type": 1, "label": "It\u00e9m\u0001", "dataSize": 4, "firstField": 1, "fieldCount": 2},
    {"type": 2, "label": "Part", "dataSize": 2, "firstField": 0, "fieldCount": 0}
  ],
  "fields": [
    {"field": 1, "label": "key", "kind": 0, "listType": 0, "position": 1},
    {"field": 2, "label": "parts", "kind": 1, "listType": 2, "position": 1}
  ],
  "freeSpace": [],
  "root": {"id": 1, "lists": [
    {"slot": 1, "field": 1, "head": 2, "end": 3, "elements": [
      {"id": 4, "position": 347, "length": 4, "data": "61620000", "lists": [
        {"slot": 1, "field": 2, "head": 5, "end": 6, "elements": [
          {"id": 7, "position": 428, "length": 2, "data": "7000", "lists": []}
        ]}
      ]}
    ]},
    {"slot": 2, "field": 2, "head": 0, "end": 0, "elements": []}
  ]}
}
)");
}

TEST_F(DatabaseSetup, ToolFailuresAreOneLineAndExitOne) {
  MakeProduct();
  WriteFile(work_.File("text.txt"), {'h', 'e', 'l', 'l', 'o'});
  const std::string stamped = work_.path().string() + "/st";
  fs::create_directory(stamped);
  fs::copy_file(Product() + "/Install.DB", stamped + "/Install.DB");
  ASSERT_EQ(StampSchemaVersion(Text(stamped + "/Install.DB"), "[QXINST]", "2.24", "3.00"), 0);
  std::vector<uint8_t> cut = ReadFile(Product() + "/Install.DB");
  // In a fresh database the map comes last, with 10 bytes to an entry in the dump above, so losing
  // 5 bytes cuts into its final entry.
  cut.resize(cut.size() - 5);
  WriteFile(work_.File("cut.db"), cut);
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {"a folder ZV cannot hold", {"create", work_.File("a-folder-far-too-long-for-zv")},
       "more than the 28"},
      {"existing setup", {"create", Product()}, "exists already"},
      {"show without a setup", {"show", work_.File("none")}, "cannot open"},
      {"a name with a line break", {"show", work_.File("no\nne")}, "/no\\nne/Install.DB': No such file"},
      {"not a database", {"dump", work_.File("text.txt")}, "is not a database"},
      {"another version", {"show", stamped}, "version 3.00, not [QXINST] 2.24"},
      {"set-temp, another version", {"set-temp", stamped, "x"}, "not [QXINST] 2.24"},
      {"a damaged map", {"dump", work_.File("cut.db")}, "is damaged or cannot be read"},
  };
  for (const auto& c : cases) {
    const RunResult r = Tool(work_.path(), c.args);
    EXPECT_EQ(r.code, 1) << c.what;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
    // The message may start on a fresh line, so leading line breaks are dropped before the lines
    // are counted.
    std::string lines = r.err;
    while (!lines.empty() && (lines.front() == '\r' || lines.front() == '\n')) lines.erase(0, 1);
    // The first line break must also be the last character. Empty text would pass, as npos equals
    // 0 - 1 here, but the message check above fails for it. The name with a line break passes only
    // because the tool prints it escaped.
    EXPECT_EQ(lines.find('\n'), lines.size() - 1) << c.what << ": one line: " << r.err;
  }
}

TEST_F(DatabaseSetup, ToolNeverReportsAFailedWrite) {
  // Files may grow to 2,048 bytes only; the host's signal for a write past
  // that is ignored, so the write comes back short, as on a full disk.
  const uint64_t limit = 2048;
  fs::create_directory(Product());
  // The nine elements alone need 4,744 bytes, so the limit is sure to be hit while the setup is
  // being written.
  RunResult r = Tool(work_.path(), {"create", Product()}, limit);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("created"), std::string::npos);
  // The removal also matters to the next step: MakeProduct runs create again in the same folder,
  // which a leftover file would make fail.
  EXPECT_FALSE(fs::exists(Product() + "/Install.DB")) << "the broken file is removed";

  MakeProduct();
  const std::vector<uint8_t> before = ReadFile(Product() + "/Install.DB");
  r = Tool(work_.path(), {"set-temp", Product(), "other"}, limit);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("now"), std::string::npos);
  // Comparing all the bytes also catches a partly changed file, which a check of the size or of
  // the temp name could miss.
  EXPECT_EQ(ReadFile(Product() + "/Install.DB"), before) << "the old setup stays intact";
}

}  // namespace
}  // namespace database_kit
