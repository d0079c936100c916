// Read-only files (no write bits) as the real korvane-cmd treats them: no
// command writes, cuts or deletes one, whoever runs it. The tests run as root
// here, whom the kernel never refuses, so each case shows that the refusal
// is korvane-cmd's own; a rename and a read are allowed, as on DOS. DEL
// deletes what it may and says "Access denied" once for the command; REN by
// wildcard likewise says once that some names were taken.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "cmd_fixture.h"

namespace {

using cmdtest::FileCheck;
using cmdtest::Tree;

const std::string kRo = "read only\r\n";
const std::string kOne = "        1 file(s) copied\n";
const std::string kNone = "        0 file(s) copied\n";

// C: holds the read-only RO.TXT, RO2.TXT and RO.BIN beside A.TXT and B.TXT.
void make_tree(const Tree& t) {
  t.put("c/A.TXT", "a\r\n");
  t.put("c/B.TXT", "b\r\n");
  for (const char* name : {"RO.TXT", "RO2.TXT", "RO.BIN"}) {
    t.put(std::string("c/") + name, kRo);
    std::filesystem::permissions(t.c() / name, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  }
}

struct Case {
  std::string line;
  std::optional<std::string> out;  // nullopt: not looked at (it names files in the host's order)
  std::string err;
  std::vector<FileCheck> files;
  std::string stdin_data = {};
};

void check(const Case& c) {
  Tree t;
  make_tree(t);
  const cmdtest::Result r = t.run(c.line, c.stdin_data);
  EXPECT_EQ(r.status, 0) << c.line;
  if (c.out) {
    EXPECT_EQ(r.out, *c.out) << c.line;
  }
  EXPECT_EQ(r.err, c.err) << c.line;
  cmdtest::expect_files(t, c.files, c.line);
}

TEST(ReadOnly, NoWritePathChangesAReadOnlyFile) {
  const Case cases[] = {
      {"ECHO x>> C:\\RO.TXT", "", "Access denied\n", {{"c/RO.TXT", kRo}}},
      {"ECHO x>>C:\\RO.TXT", "", "Access denied\n", {{"c/RO.TXT", kRo}}},
      {"TYPE C:\\A.TXT >>C:\\RO.TXT", "", "Access denied\n", {{"c/RO.TXT", kRo}}},
      {"DIR C:\\A.TXT /B >>C:\\RO.TXT", "", "Access denied\n", {{"c/RO.TXT", kRo}}},
      {"ECHO x> C:\\RO.TXT", "", "Access denied\n", {{"c/RO.TXT", kRo}}},
      {"COPY C:\\A.TXT C:\\RO.TXT", kNone, "Access denied\n", {{"c/RO.TXT", kRo}}},
      {"COPY C:\\RO.TXT+C:\\A.TXT", "C:\\RO.TXT\nC:\\A.TXT\n" + kNone, "Access denied\n", {{"c/RO.TXT", kRo}}},
      {"COPY C:\\A.TXT+C:\\B.TXT C:\\RO.TXT", "C:\\A.TXT\nC:\\B.TXT\n" + kNone, "Access denied\n", {{"c/RO.TXT", kRo}}},
      {"MOVE C:\\A.TXT C:\\RO.TXT", "C:\\A.TXT => C:\\RO.TXT\n", "Access denied\n", {{"c/RO.TXT", kRo}, {"c/A.TXT", "a\r\n"}}},
      {"DEL C:\\RO.TXT", "", "Access denied\n", {{"c/RO.TXT", kRo}}},
      // Reading and renaming a read-only file are allowed.
      {"TYPE C:\\RO.TXT", kRo, "", {}},
      {"COPY C:\\RO.TXT C:\\NEW.TXT", kOne, "", {{"c/NEW.TXT", kRo}}},
      {"REN C:\\RO.TXT KEPT.TXT", "", "", {{"c/KEPT.TXT", kRo}, {"c/RO.TXT", {}}}},
  };
  for (const Case& c : cases) check(c);
}

TEST(ReadOnly, DelByWildcardSaysAccessDeniedOnce) {
  const Case cases[] = {
      // The others go; the two read-only files stay, told of once.
      {"DEL C:\\*.TXT", "", "Access denied\n",
       {{"c/A.TXT", {}}, {"c/B.TXT", {}}, {"c/RO.TXT", kRo}, {"c/RO2.TXT", kRo}, {"c/RO.BIN", kRo}}},
      {"DEL C:\\RO*.*", "", "Access denied\n", {{"c/RO.TXT", kRo}, {"c/RO2.TXT", kRo}, {"c/RO.BIN", kRo}}},
      {"ERASE C:\\?.TXT", "", "", {{"c/A.TXT", {}}, {"c/B.TXT", {}}, {"c/RO.TXT", kRo}}},
      // Asked file by file, still once.
      {"DEL /P C:\\RO*.TXT", std::nullopt, "Access denied\n",
       {{"c/RO.TXT", kRo}, {"c/RO2.TXT", kRo}}, "y\ny\n"},
      // Every file of the folder, asked for first.
      {"DEL C:\\*.*", "All files in directory will be deleted!\nAre you sure (Y/N)?y\n", "Access denied\n",
       {{"c/A.TXT", {}}, {"c/RO.BIN", kRo}}, "y\n"},
  };
  for (const Case& c : cases) check(c);
}

// Each name already taken is passed over; the others are renamed, and the
// message comes once for the command.
TEST(ReadOnly, RenByWildcardSaysDuplicateOnce) {
  const std::string dup = "Duplicate file name or file not found\n";
  const Case cases[] = {
      {"REN C:\\*.TXT *.BIN", "", dup,
       {{"c/A.BIN", "a\r\n"}, {"c/B.TXT", "b\r\n"}, {"c/B.BIN", "taken"}, {"c/RO.TXT", kRo}, {"c/RO2.BIN", kRo}}},
      {"REN C:\\RO*.* RO.TXT", "", dup, {{"c/RO.TXT", kRo}, {"c/RO2.TXT", kRo}, {"c/RO.BIN", kRo}}},
  };
  for (const Case& c : cases) {
    Tree t;
    make_tree(t);
    t.put("c/B.BIN", "taken");
    const cmdtest::Result r = t.run(c.line);
    EXPECT_EQ(r.err, c.err) << c.line;
    EXPECT_EQ(r.out, "") << c.line;
    cmdtest::expect_files(t, c.files, c.line);
  }
}

}  // namespace
