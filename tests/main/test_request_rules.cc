// Which request names are taken, and which request lines are carried out.
#include <gtest/gtest.h>

#include <string>

#include "main/request_rules.h"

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

// Carried out where the interpreter reads the line as the columns do; the
// usual request lines all are, and stay exactly as they were.
TEST(RequestRules, RequestLines) {
  struct Case { std::string line; bool carried_out; };
  const Case cases[] = {
      {"COPY D:\\FILES\\A.ZIP X:\\DL\\A.ZIP", true},
      {"copy d:\\files\\a.zip x:\\dl\\a.zip", true},
      {"COPY D:\\A X:\\B /Y", true},
      {"COPY D:\\A X:\\B /V /B  ", true},
      {"COPY D:\\A+D:\\B X:\\C", true},
      {"MOVE D:\\A X:\\B", true},
      {"COPY D:\\A BC\\D", true},    // the two characters after the blank become the drive
      {"ECHO hello", true},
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
      {"COPY\tD:\\A X:\\B", false},
      {"DEL  D:\\FILES\\X.DAT", false},
      {"DEL D:\\FILES\\X.DAT", false},
      {"MD   D:\\NEW", false},
      {"REN  D:\\A B", false},
      {"@DEL D:\\X", false},
      {"ERASE D:\\X", false},
      {"COPY D:\\A", false},         // into the current directory
      {"MOVE D:\\A", false},
      {"COPY  D:\\A X:\\B", false},  // empty source
      {"COPY /Y X:\\B", false},
      {"COPY D:\\A X", false},
      {"COPY D:\\A ", false},
      {"COPY D:\\A X:\\B D:\\C", false},
      {"COPY D:\\A X:\\B|DEL D:\\C", false},
      {"ECHO x>D:\\PLANT.TXT", false},
      {"TYPE D:\\A X:\\B<D:\\C", false},
      {"COPY %1 X:\\B", false},
      {"COPY D:\\A X:\\%PATH%", false},
      {"COPY \"D:\\A X:\\B /Y\"", false},
      {"SET X=1", false},
      {"ECHO", false},
      {"A", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(korvane::carried_out_as_written(c.line), c.carried_out) << testing::PrintToString(c.line);
}

}  // namespace
