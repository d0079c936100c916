// Start-up: KORVANE.CFG lines and the settings that start-up makes of them.
#include "main_fixture.h"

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

class ConfigTest : public MainTest, public ::testing::WithParamInterface<ConfigCase> {};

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

TEST_F(MainTest, MissingFileEndsReadingAtOnce) {
  read_configuration();
  EXPECT_TRUE(RequestDir.empty());
  EXPECT_EQ(ErrCode, 52);  // 53 on the open, then 52 on the end-of-file test
}

}  // namespace
}  // namespace korvane::testing
