// DIR as the real korvane-cmd lists a real tree: "." and ".." in a
// subfolder, folders counted among the files, an empty subfolder, /W, the
// switches /O and /A of DOS 5 and 6, /L, and switches preset in DIRCMD.
// Times are set to fixed values and shown in UTC; the last line (the bytes
// free) is left out of each comparison.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include "cmd_fixture.h"

namespace {

using cmdtest::Tree;
namespace fs = std::filesystem;

void set_mtime(const fs::path& p, long long seconds) {
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

// D:\SUB holds A.DAT (1 byte, 2020), B.TXT (4, 2021), the read-only C.BIN
// (8, 2019) and the empty folders INNER (2018) and EMPTY (2022); SUB itself
// is of 2017. D:\ONE holds X.TXT alone (2016), D:\ holds ROOT.TXT (2016);
// C: is empty.
void make_tree(Tree& t) {
  t.put("d/SUB/A.DAT", "a");
  t.put("d/SUB/B.TXT", "bbbb");
  t.put("d/SUB/C.BIN", "cccccccc");
  t.put("d/ONE/X.TXT", "xx");
  t.put("d/ROOT.TXT", "root");
  fs::permissions(t.d() / "SUB" / "C.BIN", fs::perms::owner_read | fs::perms::group_read);
  fs::create_directories(t.d() / "SUB" / "INNER");
  fs::create_directories(t.d() / "SUB" / "EMPTY");
  set_mtime(t.d() / "SUB" / "A.DAT", 1577872800);  // 2020-01-01 10:00
  set_mtime(t.d() / "SUB" / "B.TXT", 1623771000);  // 2021-06-15 15:30
  set_mtime(t.d() / "SUB" / "C.BIN", 1551600000);  // 2019-03-03 08:00
  set_mtime(t.d() / "SUB" / "INNER", 1517572800);  // 2018-02-02 12:00
  set_mtime(t.d() / "SUB" / "EMPTY", 1651741200);  // 2022-05-05 09:00
  set_mtime(t.d() / "SUB", 1499454420);            // 2017-07-07 19:07
  set_mtime(t.d() / "ONE" / "X.TXT", 1451606400);  // 2016-01-01 00:00
  set_mtime(t.d() / "ONE", 1451606400);
  set_mtime(t.d() / "ROOT.TXT", 1451606400);
  t.env["TZ"] = "UTC0";
}

// Output without its last line when that is the count of bytes free.
std::string without_free_line(const std::string& out) {
  const std::string tail = " bytes free\n";
  if (out.size() < tail.size() || out.compare(out.size() - tail.size(), tail.size(), tail) != 0) return out;
  const std::size_t start = out.rfind('\n', out.size() - tail.size() - 1);
  return out.substr(0, start == std::string::npos ? 0 : start + 1);
}

struct Case {
  std::string line;
  std::string out;  // without the bytes free
  std::string err = {};
};

void check(const Case& c, bool batch = false) {
  Tree t;
  make_tree(t);
  std::string line = c.line;
  if (batch) {
    t.put("d/RUN.BAT", "@echo off\r\n" + c.line);
    line = "D:\\RUN.BAT";
  }
  const cmdtest::Result r = t.run(line);
  EXPECT_EQ(r.status, 0) << c.line;
  EXPECT_EQ(without_free_line(r.out), c.out) << c.line;
  EXPECT_EQ(r.err, c.err) << c.line;
}

// "A B" as the bare list shows it: "A\nB\n" (nothing for no names).
std::string lines_of(const char* names) {
  std::string out;
  for (const char* p = names; *p; ++p) out += *p == ' ' ? '\n' : *p;
  return out.empty() ? out : out + "\n";
}

std::string heading(const std::string& dir) {
  return "\n Volume in drive " + dir.substr(0, 1) + " has no label\n Directory of " + dir + "\n\n";
}

const std::string kDot = ".            <DIR>          07-07-17   7:07p\n";
const std::string kDotDot = "..           <DIR>          07-07-17   7:07p\n";
const std::string kA = "A        DAT              1 01-01-20  10:00a\n";
const std::string kB = "B        TXT              4 06-15-21   3:30p\n";
const std::string kC = "C        BIN              8 03-03-19   8:00a\n";
const std::string kEmpty = "EMPTY        <DIR>          05-05-22   9:00a\n";
const std::string kInner = "INNER        <DIR>          02-02-18  12:00p\n";

TEST(Dir, SubfoldersListDotEntriesAndCountFolders) {
  const Case cases[] = {
      {"DIR D:\\SUB /ON", heading("D:\\SUB") + kDot + kDotDot + kA + kB + kC + kEmpty + kInner +
                              "        7 file(s)             13 bytes\n"},
      // The directory's own order: "." and ".." first.
      {"DIR D:\\ONE", heading("D:\\ONE") + ".            <DIR>          01-01-16  12:00a\n" +
                          "..           <DIR>          01-01-16  12:00a\n" +
                          "X        TXT              2 01-01-16  12:00a\n" + "        3 file(s)              2 bytes\n"},
      {"DIR D:\\SUB\\EMPTY", heading("D:\\SUB\\EMPTY") + ".            <DIR>          05-05-22   9:00a\n" +
                                 "..           <DIR>          05-05-22   9:00a\n" +
                                 "        2 file(s)              0 bytes\n"},
      {"DIR D:\\SUB /W /ON", heading("D:\\SUB") +
                                 "[.]             [..]            A.DAT           B.TXT           C.BIN           \n"
                                 "[EMPTY]         [INNER]         \n"
                                 "        7 file(s)             13 bytes\n"},
      // A pattern takes in "." and ".." only as DOS matches them, in fields
      // filled with blanks: ? matches "." but not "..", *.TXT neither.
      {"DIR D:\\SUB\\*.TXT", heading("D:\\SUB") + kB + "        1 file(s)              4 bytes\n"},
      {"DIR D:\\SUB\\? /ON", heading("D:\\SUB") + kDot + kA + kB + kC + "        4 file(s)             13 bytes\n"},
      {"DIR D:\\SUB\\EMPTY /O-N", heading("D:\\SUB\\EMPTY") + "..           <DIR>          05-05-22   9:00a\n" +
                                      ".            <DIR>          05-05-22   9:00a\n" +
                                      "        2 file(s)              0 bytes\n"},
      // The bare list names no "." or "..": an empty subfolder has nothing to show.
      {"DIR D:\\SUB /B /ON", "A.DAT\nB.TXT\nC.BIN\nEMPTY\nINNER\n"},
      {"DIR D:\\SUB\\EMPTY /B", "", "File not found\n"},
      // A drive's root has no "." or "..".
      {"DIR D:\\ /ON", heading("D:\\") + "ONE          <DIR>          01-01-16  12:00a\n" +
                           "ROOT     TXT              4 01-01-16  12:00a\n" +
                           "SUB          <DIR>          07-07-17   7:07p\n" + "        3 file(s)              4 bytes\n"},
      {"DIR C:\\", heading("C:\\"), "File not found\n"},
  };
  for (const Case& c : cases) check(c);
}

TEST(Dir, OrderSwitch) {
  struct Order {
    const char* sw;
    const char* names;
  };
  const Order cases[] = {
      {"/ON", "A.DAT B.TXT C.BIN EMPTY INNER"},
      {"/O:N", "A.DAT B.TXT C.BIN EMPTY INNER"},
      {"/O-N", "INNER EMPTY C.BIN B.TXT A.DAT"},
      {"/O", "EMPTY INNER A.DAT B.TXT C.BIN"},
      {"/OGN", "EMPTY INNER A.DAT B.TXT C.BIN"},
      {"/OG-N", "INNER EMPTY C.BIN B.TXT A.DAT"},
      {"/O-GN", "A.DAT B.TXT C.BIN EMPTY INNER"},
      {"/OSN", "EMPTY INNER A.DAT B.TXT C.BIN"},
      {"/O-SN", "C.BIN B.TXT A.DAT EMPTY INNER"},
      {"/OEN", "EMPTY INNER C.BIN A.DAT B.TXT"},
      {"/O-EN", "B.TXT A.DAT C.BIN EMPTY INNER"},
      {"/OD", "INNER C.BIN A.DAT B.TXT EMPTY"},
      {"/O-D", "EMPTY B.TXT A.DAT C.BIN INNER"},
      {"/ogn", "EMPTY INNER A.DAT B.TXT C.BIN"},
      // The last /O holds.
      {"/OD /ON", "A.DAT B.TXT C.BIN EMPTY INNER"},
  };
  for (const Order& o : cases) check({std::string("DIR D:\\SUB /B ") + o.sw, lines_of(o.names)});
}

TEST(Dir, AttributeSwitch) {
  struct Attributes {
    const char* sw;
    const char* names;  // empty: "File not found"
  };
  const Attributes cases[] = {
      {"/AD", "EMPTY INNER"},
      {"/A:D", "EMPTY INNER"},
      {"/A-D", "A.DAT B.TXT C.BIN"},
      {"/AR", "C.BIN"},
      {"/A-R", "A.DAT B.TXT EMPTY INNER"},
      {"/AR-D", "C.BIN"},
      {"/AA", "A.DAT B.TXT C.BIN"},
      {"/A-A", "EMPTY INNER"},
      {"/A", "A.DAT B.TXT C.BIN EMPTY INNER"},
      {"/A-H", "A.DAT B.TXT C.BIN EMPTY INNER"},
      {"/A-S", "A.DAT B.TXT C.BIN EMPTY INNER"},
      {"/AH", ""},
      {"/AS", ""},
      {"/ADR", ""},
  };
  for (const Attributes& a : cases) {
    const std::string want = lines_of(a.names);
    check({std::string("DIR D:\\SUB /B /ON ") + a.sw, want, want.empty() ? "File not found\n" : ""});
  }
  // In full, the folders "." and ".." are folders too.
  check({"DIR D:\\SUB /AD /ON", heading("D:\\SUB") + kDot + kDotDot + kEmpty + kInner +
                                    "        4 file(s)              0 bytes\n"});
  check({"DIR D:\\SUB /A-D /O-S", heading("D:\\SUB") + kC + kB + kA + "        3 file(s)             13 bytes\n"});
}

TEST(Dir, BadSwitchesLowerCaseAndDircmd) {
  const Case cases[] = {
      {"DIR D:\\SUB /OX", "", "Invalid parameter - /OX\n"},
      {"DIR D:\\SUB /O-", "", "Invalid parameter - /O-\n"},
      {"DIR D:\\SUB /AQ", "", "Invalid parameter - /AQ\n"},
      {"DIR D:\\SUB /Q", "", "Invalid switch - /Q\n"},
      {"DIR D:\\SUB /B /ON /L", "a.dat\nb.txt\nc.bin\nempty\ninner\n"},
  };
  for (const Case& c : cases) check(c);
  const Case in_batch[] = {
      {"SET DIRCMD=/B /ON\r\nDIR D:\\SUB\r\n", "A.DAT\nB.TXT\nC.BIN\nEMPTY\nINNER\n"},
      // A switch with - undoes the same one preset.
      {"SET DIRCMD=/B /ON\r\nDIR D:\\SUB\\EMPTY /-B\r\n",
       heading("D:\\SUB\\EMPTY") + ".            <DIR>          05-05-22   9:00a\n" +
           "..           <DIR>          05-05-22   9:00a\n" + "        2 file(s)              0 bytes\n"},
      {"SET DIRCMD=/B /ON\r\nDIR D:\\SUB /-O /AR\r\n", "C.BIN\n"},
      {"SET DIRCMD=/Q\r\nDIR D:\\SUB\r\n", "", "Invalid switch - /Q\n(Error occurred in environment variable)\n"},
  };
  for (const Case& c : in_batch) check(c, true);
}

}  // namespace
