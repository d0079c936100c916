// korvane --check's reading of KORVANE.CFG: which lines taken for a key read
// like comments, and why; the lines of the shipped example read as settings.
#include <string>
#include <vector>

#include "main/check_command.h"
#include "main_fixture.h"

namespace korvane::testing {
namespace {

// The warnings for each statement line of a file: "<line> <key>: <why>".
std::vector<std::string> warnings_for(const fs::path& root, const std::string& lines) {
  std::ofstream(root / "KORVANE.CFG", std::ios::binary) << lines;
  read_configuration();
  std::vector<std::string> out;
  for (const ConfigStatement& s : configuration_statements()) {
    const std::string why = comment_like(s);
    if (!why.empty()) out.push_back(std::to_string(s.line) + " " + s.key + ": " + why);
  }
  return out;
}

TEST_F(MainTest, LinesTakenForKeysThatReadLikeComments) {
  const struct {
    const char* lines;
    std::vector<std::string> warnings;
  } cases[] = {
      // Settings as the manual writes them.
      {"REQUEST-DIR C:\\REQ\r\nrequest-dir=c:\\req\\\r\nVALID-DRIVES D,E,F\r\nVALID-DRIVES DEF\r\n"
       "VALID-DRIVES D: E: F:\r\nCOUNTRY 44\r\nCOUNTRY -1\r\nLOGFILE C:\\LOGS\\COPY.LOG\r\nLOGFILE=C:\\A.LOG\r\n",
       {}},
      // Comments that begin with a key.
      {"REQUEST-DIR C:\\REQ\r\n\r\nLogfile rotation is done by logrotate\r\n", {"3 LOGFILE: a DOS path holds no blank"}},
      {"Request-dir is the folder of the requests\r\n", {"1 REQUEST-DIR: a DOS path holds no blank"}},
      {"COUNTRYCODE 44\r\nLogfiles are kept\r\n",
       {"1 COUNTRY: the key runs on into a longer word", "2 LOGFILE: the key runs on into a longer word"}},
      {"Country of the dates\r\n", {"1 COUNTRY: the value is no number"}},
      {"Valid-drives are the CD-ROM drives\r\n", {"1 VALID-DRIVES: the value is words, not drive letters"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    EXPECT_EQ(warnings_for(root_, c.lines), c.warnings);
  }
}

// The example KORVANE.CFG of the package: its comments are no statements.
TEST_F(MainTest, TheShippedExampleHasNoLineThatReadsLikeAComment) {
  const char* src = getenv("KORVANE_SOURCE_DIR");
  ASSERT_TRUE(src) << "KORVANE_SOURCE_DIR is not set";
  EXPECT_EQ(warnings_for(root_, get(fs::path(src) / "dist" / "KORVANE.CFG")), std::vector<std::string>{});
  EXPECT_EQ(configuration_statements().size(), 4u);
}

}  // namespace
}  // namespace korvane::testing
