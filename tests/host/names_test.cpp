/*
 * Checks host::ShownName against a table of names and expected texts. Printable names, valid UTF-8
 * included, come back unchanged, even with backslashes or quotes. A single control or malformed
 * byte puts the whole name in single quotes, with C escapes or three octal digits, and only then
 * are quotes and backslashes escaped.
 */
#include <gtest/gtest.h>

#include <string>

#include "host/Names.h"

namespace {

TEST(ShownName, NamesAsLinuxGivesThem) {
  struct Case {
    std::string name, shown;
  };
  const Case cases[] = {
      {"scan 1.tif", "scan 1.tif"},
      {"share\\scans\\a.tif", "share\\scans\\a.tif"},  // '\' is a character
      {"dir/it's.tif", "dir/it's.tif"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xA0.tif", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xA0.tif"},
      {"line\nbreak.tif", "'line\\nbreak.tif'"},
      {"tab\t'q'\\.tif", "'tab\\t\\'q\\'\\\\.tif'"},
      {std::string("nul\0x", 5), "'nul\\000x'"},
      {"esc\x1B[31m.tif", "'esc\\033[31m.tif'"},
      {"del\x7F", "'del\\177'"},
      {"cr\r\a\b\v\f", "'cr\\r\\a\\b\\v\\f'"},
      {"bad\xFF.tif", "'bad\\377.tif'"},
      {"cut\xC3", "'cut\\303'"},
      {"overlong\xC0\xAF", "'overlong\\300\\257'"},
      {"surrogate\xED\xA0\x80", "'surrogate\\355\\240\\200'"},
      {"\xC3\xA9\n", "'\xC3\xA9\\n'"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(host::ShownName(c.name), c.shown) << c.shown;
}

}  // namespace
