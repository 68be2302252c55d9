// The manual pages beside the programs: every option that a program's
// --help (or a command's) lists is described under OPTIONS, and no other;
// every command is in the synopsis and every exit status its help names
// under EXIT STATUS. Each page has the sections users look for, names the
// project's version, and renders with man without a warning.

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Version.h"
#include "tests/common/Programs.h"
#include "tests/common/TestFiles.h"

namespace {

namespace fs = std::filesystem;

struct Page {
  const char* name;
  const char* program;  // nullptr: a page without --help to compare
  std::string page;
  bool readsSetup;  // the program finds its setup through ZV
};
void PrintTo(const Page& p, std::ostream* os) { *os << p.name; }

const std::string kPages = MANUAL_PAGES_DIR;

const Page kCompanions[] = {
    {"vorsetup", VORSETUP_EXE, kPages + "/tools/vorsetup/vorsetup.1", true},
    {"picinspect", PICINSPECT_EXE, kPages + "/tools/picinspect/picinspect.1", false},
    {"samplepage", SAMPLEPAGE_EXE, kPages + "/tools/samplepage/samplepage.1", false},
    {"vorconvert", VORCONVERT_EXE, kPages + "/tools/vorconvert/vorconvert.1", true},
    {"slurm-batch.sh", SLURM_BATCH_SH, kPages + "/scripts/slurm-batch.sh.1", true},
};
const Page kConverter = {"TIFF2Vor", nullptr, kPages + "/converter/TIFF2Vor.1", true};

// The page's text with roff's escapes for '-' and fonts taken out, so that
// "\-\-report" reads "--report".
std::string Plain(const std::string& roff) {
  static const std::regex kEscapes(R"(\\f[BIRP]|\\c|\\&)");
  std::string text = std::regex_replace(roff, kEscapes, "");
  static const std::regex kDash(R"(\\-)");
  return std::regex_replace(text, kDash, "-");
}

// The text of section title (".SH title" up to the next ".SH").
std::string Section(const std::string& plain, const std::string& title) {
  const std::string head = "\n.SH " + title + "\n";
  const size_t at = plain.find(head);
  if (at == std::string::npos) return "";
  const size_t end = plain.find("\n.SH ", at + head.size());
  return plain.substr(at + head.size(),
                      end == std::string::npos ? std::string::npos : end - at - head.size());
}

std::set<std::string> Matches(const std::string& text, const std::regex& pattern) {
  std::set<std::string> found;
  for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) {
    found.insert((*it)[1]);
  }
  return found;
}

std::set<std::string> LongOptions(const std::string& text) {
  static const std::regex kLong(R"((?:^|[\s,\[(|])(--[a-z0-9][a-z0-9-]*))");
  return Matches(text, kLong);
}

// The short forms of a help's options: "-o,--output".
std::set<std::string> ShortOptions(const std::string& help) {
  static const std::regex kShort(R"((?:^|\s)(-[A-Za-z0-9]),--)");
  return Matches(help, kShort);
}

// The long options that the tags of a section's .TP paragraphs name.
std::set<std::string> TaggedOptions(const std::string& section) {
  std::set<std::string> found;
  std::istringstream lines(section);
  std::string line;
  bool tag = false;
  while (std::getline(lines, line)) {
    if (tag) {
      const std::set<std::string> named = LongOptions(line);
      found.insert(named.begin(), named.end());
    }
    tag = line == ".TP";
  }
  return found;
}

// The commands under "Subcommands:" in a top-level help.
std::vector<std::string> Commands(const std::string& help) {
  std::vector<std::string> commands;
  std::istringstream lines(help);
  std::string line;
  bool inList = false;
  static const std::regex kEntry(R"(^  ([a-z][a-z0-9-]*)\s)");
  while (std::getline(lines, line)) {
    if (line.rfind("Subcommands:", 0) == 0) {
      inList = true;
      continue;
    }
    std::smatch m;
    if (inList && std::regex_search(line, m, kEntry)) {
      commands.push_back(m[1]);
    } else if (inList && !line.empty() && line[0] != ' ') {
      inList = false;
    }
  }
  return commands;
}

// The codes of "Exit status: 0 done, 1 ..., 2 ..." in a help text.
std::vector<std::string> ExitCodes(const std::string& help) {
  std::vector<std::string> codes;
  const size_t at = help.find("Exit status:");
  if (at == std::string::npos) return codes;
  const std::string sentence = help.substr(at, help.find('\n', at) - at);
  static const std::regex kCode(R"((?::|,|\bor) (\d+) )");
  for (std::sregex_iterator it(sentence.begin(), sentence.end(), kCode), end; it != end; ++it) {
    codes.push_back((*it)[1]);
  }
  return codes;
}

// Whether text holds word whole: "-o" is not in "--output", nor "--report"
// in "--report-append".
bool Mentions(const std::string& text, const std::string& word) {
  const auto inWord = [&](size_t i) {
    return std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '-';
  };
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    const size_t after = at + word.size();
    if ((at == 0 || !inWord(at - 1)) && (after == text.size() || !inWord(after))) return true;
  }
  return false;
}

std::string Found(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    const fs::path candidate = fs::path(folder) / program;
    std::error_code ec;
    const fs::file_status st = fs::status(candidate, ec);
    if (!ec && fs::is_regular_file(st) &&
        (st.permissions() & fs::perms::others_exec) != fs::perms::none) {
      return candidate;
    }
  }
  return "";
}

class ManualPage : public testing::TestWithParam<Page> {
 protected:
  std::string Source() const { return testfiles::ReadText(GetParam().page); }
};

// The page of a program that has --help.
class CompanionPage : public ManualPage {
 protected:
  // The program's help, with that of each of its commands after it.
  std::string AllHelp() const {
    const Page& p = GetParam();
    const testfiles::Outcome top = testfiles::RunProgram(p.program, {"--help"});
    EXPECT_EQ(top.code, 0) << top.err;
    std::string all = top.out;
    for (const std::string& command : Commands(top.out)) {
      const testfiles::Outcome sub = testfiles::RunProgram(p.program, {command, "--help"});
      EXPECT_EQ(sub.code, 0) << command << ": " << sub.err;
      all += sub.out;
    }
    return all;
  }
};

TEST_P(CompanionPage, DescribesEveryOptionAndCommandOfTheHelp) {
  const Page& p = GetParam();
  const std::string plain = Plain(Source());
  const std::string help = AllHelp();

  const std::set<std::string> options = LongOptions(help);
  EXPECT_TRUE(options.count("--help") == 1 && options.count("--version") == 1) << help;
  const std::string described = Section(plain, "OPTIONS");
  for (const std::string& option : options) {
    EXPECT_TRUE(Mentions(described, option)) << p.name << ".1's OPTIONS lack " << option;
  }
  for (const std::string& option : ShortOptions(help)) {
    EXPECT_TRUE(Mentions(described, option)) << p.name << ".1's OPTIONS lack " << option;
  }
  for (const std::string& option : TaggedOptions(described)) {
    EXPECT_EQ(options.count(option), 1u)
        << p.name << ".1 describes " << option << ", which the program's help does not list";
  }

  const std::string synopsis = Section(plain, "SYNOPSIS");
  for (const std::string& command : Commands(help)) {
    EXPECT_TRUE(Mentions(synopsis, std::string(p.name) + " " + command))
        << p.name << ".1's synopsis lacks the command " << command;
  }

  const std::string status = Section(plain, "EXIT STATUS");
  for (const std::string& code : ExitCodes(help)) {
    EXPECT_NE(status.find("\n.B " + code + "\n"), std::string::npos)
        << p.name << ".1 does not describe exit status " << code;
  }
}

TEST_P(ManualPage, HasTheSectionsAndTheVersion) {
  const Page& p = GetParam();
  const std::string source = Source();
  std::vector<std::string> titles = {"NAME",  "SYNOPSIS",    "DESCRIPTION",
                                     "FILES", "EXIT STATUS", "SEE ALSO"};
  if (p.program != nullptr) titles.insert(titles.end(), {"OPTIONS", "EXAMPLES"});
  if (p.readsSetup) titles.push_back("ENVIRONMENT");
  for (const std::string& title : titles) {
    EXPECT_NE(source.find("\n.SH " + title + "\n"), std::string::npos)
        << p.name << ".1 has no section " << title;
  }
  if (p.readsSetup) {
    EXPECT_TRUE(Mentions(Section(Plain(source), "ENVIRONMENT"), "ZV")) << "ZV is described";
  }
  std::string upper = p.name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string heading =
      ".TH " + upper + " 1 \"2026\" \"TIFF2Vor " + std::string(TIFF2VOR_VERSION) + "\"";
  EXPECT_EQ(source.rfind(heading, 0), 0u) << "the page opens with " << heading;
}

TEST_P(ManualPage, RendersWithoutWarnings) {
  const std::string man = Found("man");
  if (man.empty()) GTEST_SKIP() << "man (man-db) is not installed";
  const testfiles::Outcome o = testfiles::RunProgram(man, {"--warnings", "-l", GetParam().page},
                                                     {.setEnv = {"MANWIDTH=80"}});
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.err, "") << "man's warnings";
  EXPECT_NE(o.out.find("NAME"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("EXIT STATUS"), std::string::npos) << o.out;
}

// Test names take letters, digits and '_' only: slurm-batch.sh is slurm_batch_sh.
const auto kName = [](const auto& info) {
  std::string name = info.param.name;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
};
INSTANTIATE_TEST_SUITE_P(Programs, CompanionPage, testing::ValuesIn(kCompanions), kName);
INSTANTIATE_TEST_SUITE_P(Programs, ManualPage, testing::ValuesIn(kCompanions), kName);
INSTANTIATE_TEST_SUITE_P(Converter, ManualPage, testing::Values(kConverter), kName);

}  // namespace
