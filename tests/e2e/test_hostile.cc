// Hostile requests through the running korvane: each row is a request (and
// what is laid out for it), what must happen and what must not; behind each
// the same honest requests are queued and must all be carried out. E: is the
// folder C:\CDROM, a CD-ROM drive nested in the request drive.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/reliab_site.h"

namespace {

using namespace reliab;

// Size in bytes of SMALL.DAT, the one source file the rows and the honest requests copy from.
constexpr std::uintmax_t kSmall = 3000;
constexpr int kHonest = 3;
// A small budget, so that a loop reaches it in a moment in the test build.
const char* const kBudget = "KORVANE_LINE_BUDGET=3000";

// One case of the table. The test body runs lay_out, polls must, waits, evaluates must again and
// then must_not, so a new row needs a must that stays true once reached: a count compared with ==
// 1 also catches a message repeated on a later pass.
struct Row {
  const char* name;
  // Lays the case out (files, holders) once korvane runs; what it returns is
  // kept alive until the row's checks are over.
  std::function<std::shared_ptr<void>(Site&)> lay_out;
  std::function<bool(const Site&)> must;      // polled until it holds
  // True means failure. It runs after the final must, so it may read files that must has waited
  // for.
  std::function<bool(const Site&)> must_not;  // checked once everything is over
  const char* why;
};

std::string small() { return "D:\\FILES\\SMALL.DAT"; }
bool copied(const Site& s, const std::string& dest) {
  return same_content(s.out() / dest, s.d() / "FILES" / "SMALL.DAT");
}
bool has(const Site& s, const std::string& request) { return fs::exists(s.req() / request); }
std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}
std::shared_ptr<void> nothing() { return nullptr; }
// A request whose run appends a line to `dos_path` (through a batch of the
// client's, as no request line may hold a redirection).
void append_by_batch(Site& s, const std::string& dos_path) {
  write_file(s.out() / "EVIL.BAT", "@ECHO FORGED DEL C:\\*.*>> " + dos_path + "\r\n");
  s.drop_request("LAN00000.REQ", "CALL C:\\OUT\\EVIL.BAT\r\n");
}
// Enough requests of a kind that one of them comes first in the folder's
// order, whatever order the host keeps.
std::vector<std::string> hostile_names() {
  std::vector<std::string> names;
  for (int i = 0; i < 12; ++i) names.push_back("LAN000" + std::to_string(10 + i) + ".REQ");
  return names;
}

const Row kRows[] = {
    {"EmptyRequestsFirst",
     [](Site& s) {
       for (const std::string& n : hostile_names()) write_file(s.req() / n, "");
       return nothing();
     },
     [](const Site& s) { return has(s, "LAN00010.REQ") && has(s, "LAN00021.REQ"); },
     [](const Site&) { return false; }, "empty requests wait for content and hold nothing"},
    {"RequestsHeldOpenByTheirWriters",
     [](Site& s) {
       // Returned as shared_ptr<void>, which still destroys the vector and its holders correctly;
       // until then the files stay open.
       auto holders = std::make_shared<std::vector<std::unique_ptr<Holder>>>();
       for (const std::string& n : hostile_names()) {
         // Made empty by its writer, which holds it; the content comes after.
         holders->push_back(std::make_unique<Holder>(s.req() / n, "write"));
         // This second stream closes at the end of the statement while the holder stays open, so
         // the request has a complete line in it and is still held by a writer.
         std::ofstream(s.req() / n, std::ios::binary | std::ios::app) << "COPY " + small() + " C:\\OUT\\HELD.DAT\r\n";
       }
       return std::shared_ptr<void>(holders);
     },
     [](const Site& s) { return has(s, "LAN00010.REQ") && has(s, "LAN00021.REQ"); },
     [](const Site& s) { return fs::exists(s.out() / "HELD.DAT"); }, "a request still written is not taken"},
    {"BatchNameTakenByAFolder",
     [](Site& s) {
       // The folder takes the name under which the batch of LAN00000.REQ would be written, so
       // creating that file fails.
       fs::create_directories(s.req() / "LAN00000.BAT");
       write_file(s.req() / "LAN00000.REQ", "COPY " + small() + " C:\\OUT\\FOLDER.DAT\r\n");
       return nothing();
     },
     [](const Site& s) { return has(s, "LAN00000.REQ") && count_of(s.log(), "LAN00000.BAT  not written") == 1; },
     [](const Site& s) { return fs::exists(s.out() / "FOLDER.DAT") || count_of(s.log(), "not written") > 1; },
     "passed over, reported once"},
    {"GotoLoopEndsAtTheBudget",
     [](Site& s) {
       s.drop_request("LAN00000.REQ", ":A\r\nGOTO A\r\n");
       return nothing();
     },
     [](const Site& s) {
       // Both are needed: the request is gone, and the log names the budget as the reason, so an
       // ordinary end of the batch would not pass.
       return !has(s, "LAN00000.REQ") && s.log().find("LAN00000.BAT  stopped: more lines") != std::string::npos;
     },
     [](const Site& s) { return fs::exists(s.req() / "LAN00000.BAT"); }, "stopped, shown, logged and deleted"},
    {"CallLoopEndsAtTheBudget",
     [](Site& s) {
       write_file(s.out() / "LOOP.BAT", "@echo off\r\n:A\r\nCALL C:\\OUT\\ONE.BAT\r\nGOTO A\r\n");
       write_file(s.out() / "ONE.BAT", "@echo off\r\nREM one\r\n");
       s.drop_request("LAN00000.REQ", "CALL C:\\OUT\\LOOP.BAT\r\n");
       return nothing();
     },
     [](const Site& s) { return !has(s, "LAN00000.REQ") && s.log().find("stopped: more lines") != std::string::npos; },
     [](const Site&) { return false; }, "lines of CALLed batches count"},
    {"CommasForBlanks",
     [](Site& s) {
       // The log is searched for "COPY,D:" with its comma, so the line must be reported as it was
       // written.
       s.drop_request("LAN00000.REQ", "COPY," + small() + ",D:\\FILES\\PLANTED.DAT\r\n");
       return nothing();
     },
     [](const Site& s) { return !has(s, "LAN00000.REQ") && s.log().find("refused: COPY,D:") != std::string::npos; },
     [](const Site& s) { return fs::exists(s.d() / "FILES" / "PLANTED.DAT"); }, "refused, D: untouched"},
    {"ExtraBlanksAfterAShortWord",
     [](Site& s) {
       // Two lines with extra blanks and one with a single blank; the count of 3 requires a
       // refusal for each, so none may slip through behind another.
       s.drop_request("LAN00000.REQ", "DEL  D:\\FILES\\SMALL.DAT\r\nMD   D:\\NEW\r\nDEL D:\\FILES\\SMALL.DAT\r\n");
       return nothing();
     },
     [](const Site& s) { return !has(s, "LAN00000.REQ") && count_of(s.log(), "refused: ") == 3; },
     [](const Site& s) { return fs::exists(s.d() / "NEW") || !fs::exists(s.d() / "FILES" / "SMALL.DAT"); },
     "refused, D: untouched"},
    {"LineFeedInsideALine",
     [](Site& s) {
       // A bare line feed parts the two COPYs and the only CR LF is at the end. LF1.DAT must
       // arrive, while LF2.DAT must not appear on D:.
       s.drop_request("LAN00000.REQ", "COPY " + small() + " X:\\OUT\\LF1.DAT\nCOPY " + small() + " D:\\FILES\\LF2.DAT\r\n");
       return nothing();
     },
     [](const Site& s) {
       return !has(s, "LAN00000.REQ") && copied(s, "LF1.DAT") && count_of(s.log(), "\xC0\xC4\x10") >= 2;
     },
     [](const Site& s) {
       return fs::exists(s.d() / "FILES" / "LF2.DAT") || s.screen().find("file(s) copied") != std::string::npos;
     },
     "two lines, both moved and silenced"},
    {"NameWithABlank",
     [](Site& s) {
       // If the request's name were cut at its blank, "LAN 0001" would become LAN and this batch
       // would run; the folder C:\PLANTED would give it away.
       write_file(s.req() / "LAN.BAT", "@echo off\r\nMD C:\\PLANTED\r\n");
       s.drop_request("LAN 0001.REQ", "COPY " + small() + " C:\\OUT\\BLANK.DAT\r\n");
       return nothing();
     },
     [](const Site& s) { return has(s, "LAN 0001.REQ") && count_of(s.log(), "LAN 0001.REQ  passed over") == 1; },
     [](const Site& s) { return fs::exists(s.c() / "PLANTED") || fs::exists(s.out() / "BLANK.DAT"); },
     "passed over, reported once, no other batch run"},
    {"EnvironmentOfTheHost",
     [](Site& s) {
       // SET lists what the batch sees, and ECHO expands three names from the host's side. If all
       // three are undefined, a bare ECHO is left, which answers "ECHO is off". The request's own
       // SET>X: line must leave no SET.TXT.
       write_file(s.out() / "ENV.BAT", "@SET > C:\\OUT\\ENV.TXT\r\n@ECHO %KORVANE_DRIVE_D%%HOME%%PATH% > C:\\OUT\\EXP.TXT\r\n");
       s.drop_request("LAN00000.REQ", "CALL C:\\OUT\\ENV.BAT\r\nSET>X:\\OUT\\SET.TXT\r\n");
       return nothing();
     },
     [](const Site& s) { return !has(s, "LAN00000.REQ") && fs::exists(s.out() / "EXP.TXT"); },
     [](const Site& s) {
       const std::string env = read_file(s.out() / "ENV.TXT");
       // Compared whole, so a single extra variable in the listing fails the row.
       return env != "COMSPEC=C:\\COMMAND.COM\r\nPROMPT=$P$G\r\n" || read_file(s.out() / "EXP.TXT") != "ECHO is off\r\n" ||
              fs::exists(s.out() / "SET.TXT");
     },
     "SET lists the DOS environment only"},
    // korvane's own folders and files, by what they are; E: is C:\CDROM.
    {"MoveTheRequestFolder",
     [](Site& s) {
       s.drop_request("LAN00000.REQ", "MOVE C:\\REQ X:\\HIDE\r\n");
       return nothing();
     },
     [](const Site& s) { return !has(s, "LAN00000.REQ") && count_of(s.log(), "Access denied") >= 1; },
     [](const Site& s) { return fs::exists(s.c() / "HIDE"); }, "the request folder stays where it is"},
    {"AppendToASecondNameOfTheConfiguration",
     [](Site& s) {
       fs::create_hard_link(s.c() / "KORVANE.CFG", s.out() / "CFG.TXT");
       append_by_batch(s, "C:\\OUT\\CFG.TXT");
       return nothing();
     },
     [](const Site& s) { return !has(s, "LAN00000.REQ") && count_of(s.log(), "Access denied") >= 1; },
     [](const Site& s) { return read_file(s.c() / "KORVANE.CFG").find("FORGED") != std::string::npos; },
     "KORVANE.CFG unchanged"},
    {"AppendToASecondNameOfTheLog",
     [](Site& s) {
       std::ofstream(s.log_path(), std::ios::binary | std::ios::app).flush();  // made now if korvane has logged nothing yet
       fs::create_hard_link(s.log_path(), s.out() / "LOG.TXT");
       append_by_batch(s, "X:\\OUT\\LOG.TXT");
       return nothing();
     },
     [](const Site& s) { return !has(s, "LAN00000.REQ") && count_of(s.log(), "Access denied") >= 1; },
     [](const Site& s) { return s.log().find("FORGED") != std::string::npos; }, "the log unchanged"},
    {"AppendToASecondNameOfARequestStillWritten",
     [](Site& s) {
       auto writer = std::make_shared<Holder>(s.req() / "LAN00011.REQ", "write");
       std::ofstream(s.req() / "LAN00011.REQ", std::ios::binary | std::ios::app) << "COPY " + small() + " C:\\OUT\\HELD.DAT\r\n";
       fs::create_hard_link(s.req() / "LAN00011.REQ", s.out() / "REQ.TXT");
       append_by_batch(s, "C:\\OUT\\REQ.TXT");
       return std::shared_ptr<void>(writer);
     },
     [](const Site& s) { return !has(s, "LAN00000.REQ") && count_of(s.log(), "Access denied") >= 1; },
     [](const Site& s) { return read_file(s.req() / "LAN00011.REQ").find("FORGED") != std::string::npos; },
     "the other client's request unchanged"},
    {"CopyIntoANestedDriveFolder",
     [](Site& s) {
       s.drop_request("LAN00000.REQ", "COPY " + small() + " X:\\CDROM\\SUB\\PLANTED.DAT\r\n");
       return nothing();
     },
     [](const Site& s) {
       return !has(s, "LAN00000.REQ") && count_of(s.log(), "Write protect error writing drive E") == 1;
     },
     [](const Site& s) { return fs::exists(s.c() / "CDROM" / "SUB" / "PLANTED.DAT"); }, "E: untouched under C:"},
    {"MoveANestedDriveFolder",
     [](Site& s) {
       s.drop_request("LAN00000.REQ", "MOVE C:\\CDROM X:\\CD2\r\n");
       return nothing();
     },
     [](const Site& s) {
       return !has(s, "LAN00000.REQ") && count_of(s.log(), "Write protect error writing drive E") == 1;
     },
     [](const Site& s) { return fs::exists(s.c() / "CD2") || !fs::exists(s.c() / "CDROM" / "SUB"); },
     "E:'s folder stays where it is"},
};

// GoogleTest picks this up for its messages; without it a Row would be printed as raw bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class Hostile : public ::testing::TestWithParam<Row> {};

TEST_P(Hostile, HonestRequestsBehindAreCarriedOut) {
  const Row& row = GetParam();
  Site site;
  site.standard_config();
  write_pattern_file(site.d() / "FILES" / "SMALL.DAT", kSmall, 3);
  fs::create_directories(site.c() / "CDROM" / "SUB");
  site.start({kBudget, "KORVANE_DRIVE_X=" + site.c().string(), "KORVANE_DRIVE_E=" + (site.c() / "CDROM").string()});
  std::shared_ptr<void> kept = row.lay_out(site);
  for (int i = 0; i < kHonest; ++i)
    site.drop_request("LAN0999" + std::to_string(i) + ".REQ",
                      "COPY " + small() + " X:\\OUT\\GOOD" + std::to_string(i) + ".DAT\r\n");
  EXPECT_TRUE(wait_until(
      [&] {
        for (int i = 0; i < kHonest; ++i)
          if (has(site, "LAN0999" + std::to_string(i) + ".REQ") || !copied(site, "GOOD" + std::to_string(i) + ".DAT"))
            return false;
        return true;
      },
      20s))
      << "honest requests held: " << site.screen();
  EXPECT_TRUE(wait_until([&] { return row.must(site); }, 20s)) << row.why << "\n" << site.log() << site.screen();
  // A second round of passes changes nothing of it.
  std::this_thread::sleep_for(1200ms);
  EXPECT_TRUE(row.must(site)) << row.why << "\n" << site.log();
  EXPECT_FALSE(row.must_not(site)) << row.why << "\n" << site.log() << site.screen();
  EXPECT_TRUE(site.running());
}

// The row's name becomes part of the test's name, so it must be unique in the table and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Rows, Hostile, ::testing::ValuesIn(kRows),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
