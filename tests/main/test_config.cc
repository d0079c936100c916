// Start-up: KORVANE.CFG lines and the settings that start-up makes of them.
#include <optional>

#include "main_fixture.h"
#include "support/child.h"
#include "support/dos_test.h"

namespace korvane::testing {
namespace {

struct ConfigCase {
  const char* name;
  std::string file;  // the lines
  std::string request_dir;
  std::string drives;  // DriveList entries joined, e.g. "D:E:"
  int date_style;
  std::string log_file;
};

// C: is the working directory, D: a folder beside it: a request folder must
// lie on a mapped drive.
void map_c_and_d(const fs::path& root) {
  dos::Drives::Folders folders;
  folders['C' - 'A'] = root;
  folders['D' - 'A'] = root / "D";
  fs::create_directories(root / "D");
  dos::set_drives(*dos::Drives::make(folders, root));
}

class ConfigTest : public MainTest, public ::testing::WithParamInterface<ConfigCase> {
 protected:
  void SetUp() override {
    MainTest::SetUp();
    map_c_and_d(root_);
  }
};

std::string drive_list() {
  std::string all;
  for (int i = 1; i <= 26; ++i) all += DriveList.at(i);
  return all;
}

TEST_P(ConfigTest, SettingsFromLines) {
  const ConfigCase& c = GetParam();
  put(root_ / "KORVANE.CFG", c.file);
  read_configuration();
  ASSERT_TRUE(settle_configuration());
  EXPECT_EQ(RequestDir, c.request_dir);
  EXPECT_EQ(RequestDrive, c.request_dir.substr(0, 2));
  EXPECT_EQ(drive_list(), c.drives);
  // DriveCount counts every letter taken, those beyond the 26th included.
  if (c.drives.size() < 52) {
    EXPECT_EQ(DriveCount, static_cast<Int16>(c.drives.size() / 2));
  }
  EXPECT_EQ(DateStyle, c.date_style);
  EXPECT_EQ(LogFile, c.log_file);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ConfigTest,
    ::testing::Values(
        ConfigCase{"full", "REQUEST-DIR C:\\REQ\r\nVALID-DRIVES D,E,F\r\nCOUNTRY 44\r\nLOGFILE C:\\LOGS\\COPY.LOG\r\n",
                   "C:\\REQ\\", "D:E:F:", 6, "C:\\LOGS\\COPY.LOG"},
        ConfigCase{"blanks_case_equals", "   request-dir=c:\\req\\   \r\n", "C:\\REQ\\", "", 2, ""},
        ConfigCase{"drive_root", "REQUEST-DIR C:\r\n", "C:\\", "", 2, ""},
        ConfigCase{"c_and_z_not_taken", "REQUEST-DIR C:\\R\r\nVALID-DRIVES CDEZ\r\n", "C:\\R\\", "D:E:", 2, ""},
        ConfigCase{"small_letters", "REQUEST-DIR C:\\R\r\nVALID-DRIVES d e\r\n", "C:\\R\\", "D:E:", 2, ""},
        ConfigCase{"country_61", "REQUEST-DIR C:\\R\r\nCOUNTRY 61\r\n", "C:\\R\\", "", 6, ""},
        ConfigCase{"country_us", "REQUEST-DIR C:\\R\r\nCOUNTRY US\r\n", "C:\\R\\", "", 2, ""},
        ConfigCase{"country_1", "REQUEST-DIR C:\\R\r\nCOUNTRY 1\r\n", "C:\\R\\", "", 2, ""},
        ConfigCase{"last_request_dir_wins", "REQUEST-DIR C:\\A\r\nREQUEST-DIR D:\\B\r\n", "D:\\B\\", "", 2, ""},
        ConfigCase{"key_alone_runs_getdrv_again", "REQUEST-DIR C:\\R\r\nVALID-DRIVES DE\r\nVALID-DRIVES\r\n",
                   "C:\\R\\", "D:E:D:E:", 2, ""},
        ConfigCase{"byte_order_mark_skipped", "\xEF\xBB\xBFREQUEST-DIR C:\\REQ\r\nLOGFILE C:\\K.LOG\r\n", "C:\\REQ\\",
                   "", 2, "C:\\K.LOG"},
        ConfigCase{"countrycode_is_country", "REQUEST-DIR C:\\R\r\nCOUNTRYCODE 44\r\n", "C:\\R\\", "", 2, ""},
        ConfigCase{"country_alone_keeps_value", "REQUEST-DIR C:\\R\r\nCOUNTRY 44\r\nCOUNTRY\r\n", "C:\\R\\", "", 6, ""},
        ConfigCase{"country_out_of_range_keeps_value", "REQUEST-DIR C:\\R\r\nCOUNTRY 61\r\nCOUNTRY 99999\r\n",
                   "C:\\R\\", "", 6, ""},
        ConfigCase{"lf_line_ends", "REQUEST-DIR C:\\REQ\nVALID-DRIVES D,E\nCOUNTRY 44\nLOGFILE C:\\K.LOG\n",
                   "C:\\REQ\\", "D:E:", 6, "C:\\K.LOG"},
        ConfigCase{"cr_line_ends", "REQUEST-DIR C:\\REQ\rVALID-DRIVES D\rLOGFILE C:\\K.LOG", "C:\\REQ\\", "D:", 2,
                   "C:\\K.LOG"},
        ConfigCase{"comments_and_empty_lines", "; a comment\r\n\r\nREM REQUEST-DIR C:\\X\r\nREQUEST-DIR C:\\R\r\n",
                   "C:\\R\\", "", 2, ""},
        ConfigCase{"beyond_26_dropped", "REQUEST-DIR C:\\R\r\nVALID-DRIVES DEFGHIJKLMNOPQRSTUVWXYDEFGHIJK\r\n",
                   "C:\\R\\",
                   "D:E:F:G:H:I:J:K:L:M:N:O:P:Q:R:S:T:U:V:W:X:Y:D:E:F:G:", 2, ""}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(MainTest, KeyAloneFailsTheCutWithFive) {
  put(root_ / "KORVANE.CFG", "REQUEST-DIR C:\\R\r\nLOGFILE C:\\A.LOG\r\nLOGFILE\r\n");
  read_configuration();
  EXPECT_EQ(LogFile, "C:\\A.LOG");
  EXPECT_EQ(ErrCode, 5);
}

// Without a usable request directory start-up must stop; these do not reach
// the message (it pauses 5 seconds; the end-to-end test shows it).
TEST_F(MainTest, NoUsableRequestDirectory) {
  for (const char* file : {"", "REQUEST-DIR \\REQ\r\n", "VALID-DRIVES D\r\n"}) {
    make_state();
    put(root_ / "KORVANE.CFG", file);
    read_configuration();
    EXPECT_TRUE(RequestDir.empty() || RequestDir.substr(1, 1) != ":") << file;
  }
}

// Each start-up that cannot go on names what is at fault; the program's one
// old message stays for a file read whole without a REQUEST-DIR line.
struct ProblemCase {
  const char* name;
  std::optional<std::string> file;  // nullopt: no KORVANE.CFG at all
  std::string problem;  // "@" stands for the working directory
};

class StartupProblem : public MainTest, public ::testing::WithParamInterface<ProblemCase> {
 protected:
  void SetUp() override {
    MainTest::SetUp();
    map_c_and_d(root_);
  }
};

TEST_P(StartupProblem, NamesWhatIsAtFault) {
  const ProblemCase& c = GetParam();
  if (c.file) put(root_ / "KORVANE.CFG", *c.file);
  read_configuration();
  std::string want = c.problem;
  if (const auto at = want.find('@'); at != std::string::npos) want.replace(at, 1, fs::current_path().string());
  EXPECT_EQ(startup_problem(), want);
  if (want.empty()) {
    EXPECT_TRUE(settle_configuration());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartupProblem,
    ::testing::Values(
        ProblemCase{"no_file", std::nullopt, "KORVANE.CFG not found in @"},
        ProblemCase{"empty_file", "", "KORVANE.CFG has no Request-Dir statement"},
        ProblemCase{"no_request_dir_line", "VALID-DRIVES D\r\nLOGFILE C:\\K.LOG\r\n",
                    "KORVANE.CFG has no Request-Dir statement"},
        ProblemCase{"key_alone", "REQUEST-DIR\r\n",
                    "KORVANE.CFG: REQUEST-DIR names no folder (write it as REQUEST-DIR C:\\REQ)"},
        ProblemCase{"host_path", "REQUEST-DIR /srv/req\r\n",
                    "KORVANE.CFG: REQUEST-DIR /SRV/REQ is a host path: name the folder by its drive (C:\\REQ) and "
                    "map the drive with KORVANE_DRIVE_C"},
        ProblemCase{"equals_after_blank", "REQUEST-DIR = D:\\REQ\r\n",
                    "KORVANE.CFG: REQUEST-DIR \"= D:\\REQ\" does not begin with a drive: one character only stands "
                    "between the key and the folder (REQUEST-DIR D:\\REQ)"},
        ProblemCase{"no_drive", "REQUEST-DIR \\REQ\r\n",
                    "KORVANE.CFG: REQUEST-DIR \\REQ does not begin with a drive letter and a colon (as in C:\\REQ)"},
        ProblemCase{"no_letter", "REQUEST-DIR 1:\\REQ\r\n",
                    "KORVANE.CFG: REQUEST-DIR 1:\\REQ does not begin with a drive letter A to Z"},
        ProblemCase{"unmapped_drive", "REQUEST-DIR F:\\REQ\r\n",
                    "KORVANE.CFG: REQUEST-DIR F:\\REQ is on drive F:, which is not mapped (set KORVANE_DRIVE_F to its "
                    "folder)"},
        ProblemCase{"byte_order_mark", "\xEF\xBB\xBFREQUEST-DIR D:\\REQ\r\n", ""},
        ProblemCase{"byte_order_mark_alone", "\xEF\xBB\xBF", "KORVANE.CFG has no Request-Dir statement"},
        ProblemCase{"mapped_drive", "REQUEST-DIR=d:\\req\r\n", ""},
        // Two lines in a row too long to be read end the reading.
        ProblemCase{"reading_ends_early",
                    std::string(40000, 'A') + "\r\n" + std::string(40000, 'B') + "\r\nREQUEST-DIR C:\\REQ\r\n",
                    "KORVANE.CFG in @ cannot be read to its end: Illegal function call"}),
    [](const auto& p) { return std::string(p.param.name); });

// A second program that holds KORVANE.CFG open for writing is named as such.
TEST_F(MainTest, ConfigurationHeldForWritingIsNamed) {
  put(root_ / "KORVANE.CFG", "REQUEST-DIR C:\\REQ\r\n");
  korvane_test::Child holder({korvane_test::support_program("holder"), "write", (root_ / "KORVANE.CFG").string()});
  ASSERT_TRUE(holder.wait_for_line("ready"));
  read_configuration();
  EXPECT_EQ(startup_problem(), "KORVANE.CFG in " + fs::current_path().string() +
                                   " is held open for writing by another program");
}

TEST_F(MainTest, MissingFileEndsReadingAtOnce) {
  read_configuration();
  EXPECT_TRUE(RequestDir.empty());
  EXPECT_EQ(ErrCode, 52);  // 53 on the open, then 52 on the end-of-file test
}

}  // namespace
}  // namespace korvane::testing
