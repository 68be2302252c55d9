// The converter's manual page is where its refusals are explained: every
// message the converter's sources define is there, word for word.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "converter/TIFF2Vorlan.h"

namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The texts of the `constexpr char kName[] = "...";` constants of a source,
// without the blanks they begin or end with (a name or a line stands there).
std::vector<std::string> Messages(const std::string& source) {
  static const std::regex kConstant(R"re(constexpr char k\w+\[\]\s*=\s*"((?:[^"\\]|\\.)*)";)re");
  std::vector<std::string> found;
  for (std::sregex_iterator it(source.begin(), source.end(), kConstant), end; it != end; ++it) {
    std::string text = (*it)[1];
    text.erase(0, text.find_first_not_of(' '));
    text.erase(text.find_last_not_of(' ') + 1);
    found.push_back(text);
  }
  return found;
}

TEST(ManualPage, ExplainsEveryRefusalOfTheConverter) {
  const std::string page = ReadText(TIFF2VOR_SOURCE_DIR "/converter/TIFF2Vor.1");
  ASSERT_FALSE(page.empty());
  // The converter's own refusals, and those of the setup it loads.
  for (const char* source : {"/converter/TIFF2Vorlan.h", "/database/Install2.cpp"}) {
    SCOPED_TRACE(source);
    const std::vector<std::string> messages =
        Messages(ReadText(std::string(TIFF2VOR_SOURCE_DIR) + source));
    ASSERT_FALSE(messages.empty()) << "no message found in " << source;
    for (const std::string& m : messages) {
      EXPECT_NE(page.find(m), std::string::npos) << "the manual page lacks \"" << m << "\"";
    }
  }
  // The reading above finds the real messages.
  const std::vector<std::string> converter =
      Messages(ReadText(TIFF2VOR_SOURCE_DIR "/converter/TIFF2Vorlan.h"));
  for (const char* m : {TIFF2Vorlan::kUsage, TIFF2Vorlan::kSameFile, TIFF2Vorlan::kTextUnreadable}) {
    EXPECT_NE(std::find(converter.begin(), converter.end(), m), converter.end()) << m;
  }
}

}  // namespace
