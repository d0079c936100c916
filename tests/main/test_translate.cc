// A request found in the request folder, turned into its batch file.
#include "main/cycle.h"
#include "main_fixture.h"
#include "platform/search.h"

#include <signal.h>
#include <sys/wait.h>

namespace korvane::testing {
namespace {

const std::string kArrow = "\xC0\xC4\x10 ";

class TranslateTest : public MainTest {
 protected:
  void SetUp() override {
    MainTest::SetUp();
    RequestDir = "C:\\REQ\\";
    RequestDrive = "C:";
    DriveList.at(1) = "D:";
    DriveList.at(2) = "E:";
    fs::create_directories(root_ / "REQ");
  }
  // Writes the request, finds it as the poll does, and translates it.
  bool translate(const std::string& name, const std::string& bytes) {
    put(root_ / "REQ" / name, bytes);
    FindBuffer = dos::repeat(128, 0);
    dos::find_first(RequestDir + "LAN?????.REQ", FindBuffer);
    const bool taken = translate_request();
    dos::close_file(kBatchFile);
    dos::close_file(kRequestFile);
    return taken;
  }
  std::string batch(const std::string& name) { return get(root_ / "REQ" / name); }
};

struct LineCase {
  const char* name;
  std::string line;
  std::string batch_line;
  std::string activity;
  std::string target;  // "-" when the line records no destination
  std::string current_drive;
};

class TranslateLineTest : public TranslateTest, public ::testing::WithParamInterface<LineCase> {};

// A batch_line of "-": the line is refused (not carried out). Refused or
// not, a line counts under the drive its activity line names at 5 and 6.
TEST_P(TranslateLineTest, OneLine) {
  const LineCase& c = GetParam();
  ASSERT_TRUE(translate("LAN00001.REQ", c.line + "\r\n"));
  const bool refused = c.batch_line == "-";
  EXPECT_EQ(batch("LAN00001.BAT"), "@echo off\r\n" + (refused ? "" : c.batch_line + "\r\n"));
  EXPECT_EQ(RecentLines.at(2), c.activity.substr(0, 57));
  if (c.target == "-") {
    EXPECT_EQ(TargetCount, 0);
  } else {
    EXPECT_EQ(TargetCount, 1);
    EXPECT_EQ(TargetList.at(1), c.target);
  }
  EXPECT_EQ(CurrentDrive, c.current_drive);
  EXPECT_EQ(DriveHits.at(1), c.current_drive == "D:" ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, TranslateLineTest,
    ::testing::Values(
        LineCase{"usual", "COPY D:\\FILES\\A.ZIP X:\\DL\\A.ZIP", "COPY D:\\FILES\\A.ZIP C:\\DL\\A.ZIP >nul:",
                 kArrow + "D:\\FILES\\A.ZIP ", "X:\\DL\\A.ZIP", "D:"},
        LineCase{"small_letters", "copy d:\\files\\a.zip x:\\dl\\a.zip", "copy d:\\files\\a.zip C:\\dl\\a.zip >nul:",
                 kArrow + "D:\\FILES\\A.ZIP ", "x:\\dl\\a.zip", "D:"},
        LineCase{"same_drive_replaced_too", "COPY D:\\A C:\\B", "COPY D:\\A C:\\B >nul:", kArrow + "D:\\A ", "C:\\B",
                 "D:"},
        LineCase{"no_drive_after_blank", "COPY D:\\A BC\\D", "COPY D:\\A C:\\D >nul:", kArrow + "D:\\A ", "BC\\D",
                 "D:"},
        LineCase{"with_switch", "COPY D:\\A X:\\B /Y", "COPY D:\\A C:\\B /Y >nul:", kArrow + "D:\\A ", "X:\\B /Y",
                 "D:"},
        LineCase{"tab_after_copy", "COPY\tD:\\A X:\\B", "COPY\tD:\\A C:\\B >nul:", kArrow + "D:\\A ", "X:\\B", "D:"},
        // A longer command word: its blank is at column 6, so the path after
        // it is the one moved, and the activity line holds that blank alone.
        LineCase{"mkdir", "MKDIR X:\\DL\\NEW", "MKDIR C:\\DL\\NEW >nul:", kArrow + " ", "X:\\DL\\NEW", " "},
        LineCase{"erase", "ERASE X:\\DL\\OLD.ZIP", "ERASE C:\\DL\\OLD.ZIP >nul:", kArrow + " ", "X:\\DL\\OLD.ZIP", " "},
        LineCase{"rmdir", "RMDIR X:\\DL\\SUB", "RMDIR C:\\DL\\SUB >nul:", kArrow + " ", "X:\\DL\\SUB", " "},
        LineCase{"rename", "RENAME X:\\DL\\REN.TXT REN2.TXT", "RENAME C:\\DL\\REN.TXT REN2.TXT >nul:", kArrow + "E ",
                 "X:\\DL\\REN.TXT REN2.TXT", "E "},
        LineCase{"echo_without_destination", "ECHO hello", "ECHO hello", kArrow + "ECHO HELLO", "-", "EC"},
        LineCase{"echo_words", "ECHO HELLO BIG WORLD", "ECHO HELLO C:G WORLD >nul:", kArrow + "HELLO ", "BIG WORLD",
                 "HE"},
        LineCase{"remark_words", "REM A B", "REM A C >nul:", kArrow + " ", "B", " "},
        LineCase{"remark", "REM", "REM", kArrow + "REM", "-", "RE"},
        LineCase{"clear_screen", "CLS", "CLS", kArrow + "CLS", "-", "CL"},
        LineCase{"version", "VER", "VER", kArrow + "VER", "-", "VE"},
        LineCase{"word_alone", "ECHO", "ECHO", kArrow + "ECHO", "-", "EC"},
        LineCase{"one_character", "A", "A", kArrow + "A", "-", "A"},
        LineCase{"label", ":LOOP", ":LOOP", kArrow + ":LOOP", "-", ":L"},
        // The interpreter would write where the columns do not move: refused.
        LineCase{"blank_last", "COPY D:\\A ", "-", kArrow + "refused: COPY D:\\A ", "-", "D:"},
        LineCase{"blank_next_to_last", "COPY D:\\A X", "-", kArrow + "refused: COPY D:\\A X", "-", "D:"},
        LineCase{"blank_at_six", "XCOPY D:\\A X:\\B", "-", kArrow + "refused: XCOPY D:\\A X:\\B", "-", " "},
        LineCase{"second_path", "ERASE X:\\A D:\\B", "-", kArrow + "refused: ERASE X:\\A D:\\B", "-", " "},
        LineCase{"rename_onto_a_path", "RENAME X:\\A D:\\B", "-", kArrow + "refused: RENAME X:\\A D:\\B", "-", "E "},
        LineCase{"commas_for_blanks", "COPY,D:\\A.TXT,D:\\P.TXT", "-", kArrow + "refused: COPY,D:\\A.TXT,D:\\P.TXT", "-",
                 "CO"},
        LineCase{"tab_as_separator", "COPY D:\\A\tD:\\B", "-", kArrow + "refused: COPY D:\\A\tD:\\B", "-", "CO"},
        LineCase{"short_word_two_blanks", "DEL  D:\\FILES\\X.DAT", "-", kArrow + "refused: DEL  D:\\FILES\\X.DAT", "-",
                 "DE"},
        LineCase{"short_word", "MD D:\\NEW", "-", kArrow + "refused: MD D:\\NEW", "-", "MD"},
        LineCase{"copy_into_current_directory", "copy d:\\a", "-", kArrow + "refused: COPY D:\\A", "-", "CO"},
        LineCase{"empty", "", "", kArrow, "-", ""},
        LineCase{"long_source_cut", "COPY D:\\" + std::string(60, 'A') + " X:\\B",
                 "COPY D:\\" + std::string(60, 'A') + " C:\\B >nul:", kArrow + "D:\\" + std::string(60, 'A'),
                 "X:\\B", "D:"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(TranslateTest, RequestLineAndCounts) {
  ASSERT_TRUE(translate("LAN00042.REQ", "COPY D:\\A X:\\A\r\nCOPY e:\\B X:\\B\r\nCOPY Q:\\C X:\\C\r\n"));
  EXPECT_EQ(RequestPath, "C:\\REQ\\LAN00042.REQ");
  EXPECT_EQ(BatchPath, "C:\\REQ\\LAN00042.BAT");
  const std::string head = "C:\\REQ\\LAN00042.REQ  " + Snapshot.DateText + "  " + Snapshot.TimeText;
  EXPECT_EQ(RecentLines.at(1), head);
  EXPECT_EQ(TargetCount, 3);
  EXPECT_EQ(TargetList.at(3), "X:\\C");
  EXPECT_EQ(DriveHits.at(1), 1);
  EXPECT_EQ(DriveHits.at(2), 1);  // counted under its capital letter
}

TEST_F(TranslateTest, EmptyRequestGivesTheFirstLineAlone) {
  // An empty request is never taken by the poll; translated anyway, it gives
  // the batch's first line alone.
  ASSERT_TRUE(translate("LAN00001.REQ", ""));
  EXPECT_EQ(batch("LAN00001.BAT"), "@echo off\r\n");
  EXPECT_EQ(TargetCount, 0);
  EXPECT_TRUE(RecentLines.at(2).empty());
}

TEST_F(TranslateTest, ShortNameKeepsItsOwnName) {
  ASSERT_TRUE(translate("LAN1.REQ", "COPY D:\\A X:\\B\r\n"));
  EXPECT_EQ(RequestPath, "C:\\REQ\\LAN1.REQ");
  EXPECT_EQ(BatchPath, "C:\\REQ\\LAN1.BAT");
  EXPECT_EQ(batch("LAN1.BAT"), "@echo off\r\nCOPY D:\\A C:\\B >nul:\r\n");
  EXPECT_EQ(get(root_ / "REQ" / "LAN1.REQ"), "COPY D:\\A X:\\B\r\n");
}

// A request written with LF line ends (or a LF inside a line) is as many
// lines to the translation as to the interpreter: each is moved and silenced.
TEST_F(TranslateTest, LineFeedEndsARequestLine) {
  ASSERT_TRUE(translate("LAN00001.REQ", "COPY D:\\A X:\\A\nCOPY D:\\B X:\\B\rCOPY D:\\C X:\\C\n"));
  EXPECT_EQ(batch("LAN00001.BAT"),
            "@echo off\r\nCOPY D:\\A C:\\A >nul:\r\nCOPY D:\\B C:\\B >nul:\r\nCOPY D:\\C C:\\C >nul:\r\n");
  EXPECT_EQ(TargetCount, 3);
  EXPECT_EQ(TargetList.at(2), "X:\\B");
  EXPECT_EQ(RecentLines.at(4), kArrow + "D:\\C ");
}

TEST_F(TranslateTest, MoreThan99Destinations) {
  std::string lines;
  for (int i = 1; i <= 101; ++i) lines += "COPY D:\\S" + std::to_string(i) + " X:\\T" + std::to_string(i) + "\r\n";
  ASSERT_TRUE(translate("LAN00001.REQ", lines));
  EXPECT_EQ(TargetCount, 101);
  EXPECT_EQ(TargetList.at(99), "X:\\T99");
  EXPECT_EQ(DriveHits.at(1), 101);
  EXPECT_EQ(batch("LAN00001.BAT").size(), std::string("@echo off\r\n").size() + lines.size() + 101 * 6);
}

// A name the search hands over that cannot be opened for a reason other than
// its writer (here a bad name, 64): left alone, shown and logged once.
TEST_F(TranslateTest, UnopenableRequestIsLeftAndReportedOnce) {
  LogFile = "C:\\K.LOG";
  for (int pass = 0; pass < 3; ++pass) {
    FindBuffer = dos::repeat(128, 0);
    FindBuffer[26] = 10;  // size 10
    const std::string name = "LAN+0001.REQ";
    FindBuffer.replace(30, name.size(), name);
    EXPECT_FALSE(translate_request());
  }
  EXPECT_TRUE(fs::is_empty(root_ / "REQ"));
  EXPECT_EQ(RecentLines.at(1), "LAN+0001.REQ  not read: Bad file name");
  EXPECT_TRUE(RecentLines.at(2).empty());
  EXPECT_EQ(get(root_ / "K.LOG"), "LAN+0001.REQ  not read: Bad file name\r\n");
}

TEST_F(TranslateTest, RequestHeldByItsWriterShowsNothing) {
  const fs::path req = root_ / "REQ" / "LAN00001.REQ";
  std::ofstream writer(req, std::ios::binary);
  writer << "COPY D:\\A X:\\B\r\n" << std::flush;
  // The writer is another process: a child that keeps the descriptor open.
  const pid_t child = fork();
  if (child == 0) {
    pause();
    _exit(0);
  }
  writer.close();
  FindBuffer = dos::repeat(128, 0);
  dos::find_first(RequestDir + "LAN?????.REQ", FindBuffer);
  EXPECT_FALSE(translate_request());
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(ErrCode, 70);
  EXPECT_TRUE(RecentLines.at(1).empty());
  EXPECT_FALSE(fs::exists(root_ / "REQ" / "LAN00001.BAT"));
  EXPECT_TRUE(fs::exists(req));
}

}  // namespace
}  // namespace korvane::testing
