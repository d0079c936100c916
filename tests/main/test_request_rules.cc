// Which request names are taken, and which request lines are carried out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/request_rules.h"
#include "support/interpreter_reading.h"

namespace {

TEST(RequestRules, RequestNames) {
  struct Case { std::string name; bool taken; };
  const Case cases[] = {
      {"LAN00001.REQ", true},
      {"LAN1.REQ", true},          // shorter, as the search may find it
      {"LAN_!#$%.REQ", true},
      {"LAN\xE9\x80" "01.REQ", true},  // code page 437 letters
      {"LAN 0001.REQ", false},     // a blank would split the batch's command line
      {"LAN0001 .REQ", false},
      {"LAN+0001.REQ", false},
      {"LAN,0001.REQ", false},
      {"LAN;0001.REQ", false},
      {"LAN=0001.REQ", false},
      {"LAN[0001.REQ", false},
      {"LAN|0001.REQ", false},
      {"LAN>0001.REQ", false},
      {"LAN\"0001.REQ", false},
      {"LAN\t0001.REQ", false},
      {"LAN\x7f" "0001.REQ", false},
      {std::string("LAN\0" "0001.REQ", 12), false},
      {"LAN00001.R Q", false},
      {"LAN00001", false},
      {"LAN000001.REQ", false},
      {".REQ", false},
      {"LAN00001.", false},
      {"LAN00001.REQX", false},
      {"LAN.0001.REQ", false},
  };
  for (const Case& c : cases) EXPECT_EQ(korvane::is_request_name(c.name), c.taken) << testing::PrintToString(c.name);
}

// The line as the translation writes it into the batch, request drive C:.
std::string translated(const std::string& line) {
  const std::size_t blank = line.size() > 5 ? line.find(' ', 5) : std::string::npos;
  if (blank == std::string::npos) return line;
  std::string out = line;
  for (std::size_t i = blank + 1; i < out.size() && i < blank + 3; ++i) out[i] = "C:"[i - blank - 1];
  return out + " >nul:";
}

// Carried out unless the interpreter would write where the translation did
// not move, or run what it did not see; the usual request lines all are, and
// stay exactly as they were. Every line carried out is checked against the
// interpreter's own reading of its batch line.
TEST(RequestRules, RequestLines) {
  struct Case { std::string line; bool carried_out; };
  const Case cases[] = {
      {"COPY D:\\FILES\\A.ZIP X:\\DL\\A.ZIP", true},
      {"copy d:\\files\\a.zip x:\\dl\\a.zip", true},
      {"COPY D:\\A X:\\B /Y", true},
      {"COPY D:\\A X:\\B /V /B  ", true},
      {"COPY D:\\A+D:\\B X:\\C", true},
      {"COPY D:\\A X:\\B+D:\\C", true},  // a second destination is too many
      {"COPY D:\\A+D:\\B/A X:\\C", true},
      {"COPY D:\\A X:\\B /Y+D:\\C", true},  // a part after the destination is too many
      {"MOVE D:\\A X:\\B", true},
      {"COPY D:\\A BC\\D", true},    // the two characters after the blank become the drive
      {"COPY\tD:\\A X:\\B", true},  // a tab after the four letters splits as the blank does
      {"ECHO hello", true},
      {"ECHO HELLO BIG WORLD", true},  // said into nul:
      {"ECHO\tA B C", true},
      {"ECHO", true},
      {"CLS", true},
      {"VER", true},
      {"EXIT", true},
      {"REM", true},
      {"REM A B", true},
      {"rem A|DEL D:\\X>D:\\Y %PATH%", true},  // a remark is never split or run
      {"REM\tA B", true},
      {"MKDIR X:\\DL\\NEW", true},
      {"ERASE X:\\DL\\OLD.ZIP", true},
      {"ERASE X:\\DL\\*.ZIP /P", true},
      {"RMDIR X:\\DL\\SUB", true},
      {"RENAME X:\\DL\\REN.TXT REN2.TXT", true},
      {"RENAME X:\\DL\\*.TXT *.BAK", true},
      {"CHDIR X:\\DL", true},
      {"MKDIR X:", true},
      {"CALL X:\\OUT\\HUGE.BAT", true},
      {"GOTO LOOP", true},
      {":LOOP", true},
      {":A|DEL D:\\X", true},       // a label is never run
      {"", true},
      {"COPY,D:\\FILES\\A.TXT,D:\\FILES\\PLANTED.TXT", false},
      {"COPY D:\\A,D:\\B X:\\C", false},
      {"COPY D:\\A X:\\B,D:\\C", false},
      {"COPY;D:\\A X:\\B", false},
      {"COPY=D:\\A X:\\B", false},
      {"COPY D:\\A\tD:\\B", false},  // a tab as the separator
      {"COPY\tD:\\A\tD:\\B", false},
      {"MKDIR\tD:\\NEW", false},     // the path after the tab is not moved
      {"DEL  D:\\FILES\\X.DAT", false},
      {"DEL D:\\FILES\\X.DAT", false},
      {"MD   D:\\NEW", false},
      {"MD D:\\NEW", false},
      {"REN  D:\\A B", false},
      {"VER X", false},
      {"@DEL D:\\X", false},
      {" COPY D:\\A X:\\B", false},
      {"ERASE D:\\X D:\\Y", false},  // a second path, not moved
      {"XCOPY D:\\A X:\\B", false},
      {"MKDIR  D:\\NEW", false},     // the blank after the word is followed by another
      {"MKDIR X", false},            // a drive that is not replaced whole
      {"RENAME X:\\A D:\\B", false},
      {"RENAME X:\\A \\B", false},
      {"RENAME X:\\A B D:\\C", false},
      {"ECHO x>D:\\PLANT.TXT", false},
      {"ECHO x|DEL D:\\A", false},
      {"COPY D:\\A", false},         // into the current directory
      {"MOVE D:\\A", false},
      {"COPY  D:\\A X:\\B", false},  // empty source
      {"COPY /Y X:\\B", false},
      {"COPY /B D:\\A X:\\B", false},
      {"COPY D:\\A X", false},
      {"COPY D:\\A ", false},
      {"COPY D:\\A X:\\B D:\\C", false},
      {"COPY D:\\A+ X:\\B", false},      // joined into D:\A
      {"COPY D:\\A+/B X:\\B", false},
      {"copy d:\\a/a+ x:\\b", false},
      {"COPY D:\\A X:\\B|DEL D:\\C", false},
      {"TYPE D:\\A X:\\B<D:\\C", false},
      {"COPY %1 X:\\B", false},
      {"COPY D:\\A X:\\%PATH%", false},
      {"COPY \"D:\\A X:\\B /Y\"", false},
      {"SET X=1", false},
      {"D:", false},
      {"CD\\", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(korvane::carried_out_as_written(c.line), c.carried_out) << testing::PrintToString(c.line);
    if (c.carried_out) {
      EXPECT_TRUE(korvane_test::writes_only_moved(translated(c.line), "C:")) << testing::PrintToString(c.line);
    }
  }
}

}  // namespace
