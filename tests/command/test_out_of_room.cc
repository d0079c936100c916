// Out of room, whatever the command: korvane-cmd /C with a destination on a
// 1 MiB tmpfs (drive C:'s folder DISK, root only) that the output cannot
// fit. Every row ends with status 61 (so that korvane keeps the request),
// says "Insufficient disk space", leaves no part of the output under the
// destination's name (an earlier file of that name stays exactly as it was,
// a new name does not appear), no temporary file, and a MOVE's source whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cmd_fixture.h"

namespace {

namespace fs = std::filesystem;
using cmdtest::SmallDisk;
using cmdtest::Tree;

constexpr const char* kEarlier = "the earlier file\r\n";
constexpr const char* kEarlierMarked = "the earlier file\r\n\x1a";  // a text file's closing Ctrl-Z
const std::string kNoRoom = "Insufficient disk space\n";
constexpr const char* kNoneCopied = "        0 file(s) copied\n";

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; i += 8) {
    const std::uint64_t r = gen();
    std::memcpy(s.data() + i, &r, std::min<std::size_t>(8, n - i));
  }
  return s;
}

// Lines of text (no Ctrl-Z, which would end a text copy early) of about `n` bytes.
std::string text_lines(std::size_t n, char tag) {
  std::string s;
  for (int i = 0; s.size() < n; ++i) s += std::string(1, tag) + " line " + std::to_string(i) + " of the staged text\r\n";
  return s;
}

// Fills the file system at `file`'s folder to its last byte with that one file.
void fill(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  std::vector<char> block(65536, 'f');
  for (std::size_t n = block.size(); n > 0; n /= 2)
    while (::write(fd, block.data(), n) == static_cast<ssize_t>(n)) {
    }
  ::close(fd);
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

struct Row {
  const char* name;
  const char* command;
  const char* destination;  // its name in C:\DISK
  const char* earlier;      // the file of that name there before, or nullptr
  bool filled;              // the disk is full before the command starts
  const char* out;          // what the command shows on standard output
  bool moves;               // D:\BIG.DAT is the source of a MOVE: it must stay
};

// The 2 MiB sources overflow the 1 MiB disk in the middle of their copy;
// the listings (200 lines or a 6 KB environment, more than the 4 KiB of
// room an earlier file's last page has) go onto a disk already full.
const Row kRows[] = {
    {"CopyNew", "COPY D:\\BIG.DAT C:\\DISK\\BIG.DAT", "BIG.DAT", nullptr, false, kNoneCopied, false},
    {"CopyOverEarlier", "COPY /Y D:\\BIG.DAT C:\\DISK\\BIG.DAT", "BIG.DAT", kEarlier, false, kNoneCopied, false},
    {"MoveAcrossNew", "MOVE D:\\BIG.DAT C:\\DISK\\BIG.DAT", "BIG.DAT", nullptr, false,
     "D:\\BIG.DAT => C:\\DISK\\BIG.DAT\n", true},
    {"MoveAcrossIntoFolder", "MOVE D:\\BIG.DAT C:\\DISK", "BIG.DAT", nullptr, false,
     "D:\\BIG.DAT => C:\\DISK\\BIG.DAT\n", true},
    {"MoveAcrossOverEarlier", "MOVE /Y D:\\BIG.DAT C:\\DISK\\BIG.DAT", "BIG.DAT", kEarlier, false,
     "D:\\BIG.DAT => C:\\DISK\\BIG.DAT\n", true},
    {"TypeNew", "TYPE D:\\BIG.TXT > C:\\DISK\\OUT.TXT", "OUT.TXT", nullptr, false, "", false},
    {"TypeOverEarlier", "TYPE D:\\BIG.TXT > C:\\DISK\\OUT.TXT", "OUT.TXT", kEarlier, false, "", false},
    {"TypeAppendedToEarlier", "TYPE D:\\BIG.TXT >> C:\\DISK\\OUT.TXT", "OUT.TXT", kEarlier, false, "", false},
    {"TypeAppendedToEarlierWithEndMark", "TYPE D:\\BIG.TXT >> C:\\DISK\\OUT.TXT", "OUT.TXT", kEarlierMarked, false, "",
     false},
    {"TypeAppendedNew", "TYPE D:\\BIG.TXT >> C:\\DISK\\OUT.TXT", "OUT.TXT", nullptr, false, "", false},
    {"EchoNew", "FOR %I IN (D:\\MANY\\*.DAT) DO ECHO %I is on the staging disk > C:\\DISK\\OUT.TXT", "OUT.TXT",
     nullptr, true, "", false},
    {"EchoOverEarlier", "FOR %I IN (D:\\MANY\\*.DAT) DO ECHO %I is on the staging disk > C:\\DISK\\OUT.TXT",
     "OUT.TXT", kEarlier, true, "", false},
    {"EchoAppendedToEarlier",
     "FOR %I IN (D:\\MANY\\*.DAT) DO ECHO %I is on the staging disk >> C:\\DISK\\OUT.TXT", "OUT.TXT", kEarlier, true,
     "", false},
    {"DirNew", "DIR D:\\MANY > C:\\DISK\\OUT.TXT", "OUT.TXT", nullptr, true, "", false},
    {"DirOverEarlier", "DIR D:\\MANY > C:\\DISK\\OUT.TXT", "OUT.TXT", kEarlier, true, "", false},
    {"DirAppendedToEarlier", "DIR D:\\MANY >> C:\\DISK\\OUT.TXT", "OUT.TXT", kEarlier, true, "", false},
    {"SetNew", "SET > C:\\DISK\\OUT.TXT", "OUT.TXT", nullptr, true, "", false},
    {"SetOverEarlier", "SET > C:\\DISK\\OUT.TXT", "OUT.TXT", kEarlier, true, "", false},
    {"SetAppendedToEarlier", "SET >> C:\\DISK\\OUT.TXT", "OUT.TXT", kEarlier, true, "", false},
    {"JoinNew", "COPY D:\\A.TXT+D:\\B.TXT C:\\DISK\\J.DAT", "J.DAT", nullptr, false,
     "D:\\A.TXT\nD:\\B.TXT\n        0 file(s) copied\n", false},
    {"JoinOverEarlier", "COPY /Y D:\\A.TXT+D:\\B.TXT C:\\DISK\\J.DAT", "J.DAT", kEarlier, false,
     "D:\\A.TXT\nD:\\B.TXT\n        0 file(s) copied\n", false},
    {"JoinOntoItsFirstPart", "COPY C:\\DISK\\J.DAT+D:\\BIG.TXT", "J.DAT", kEarlier, false,
     "C:\\DISK\\J.DAT\nD:\\BIG.TXT\n        0 file(s) copied\n", false},
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class OutOfRoom : public ::testing::TestWithParam<Row> {};

TEST_P(OutOfRoom, NothingPartialIsLeftAndTheStatusIs61) {
  const Row& row = GetParam();
  Tree t;
  SmallDisk disk(t.c() / "DISK");
  if (!disk.mounted()) GTEST_SKIP() << "a full file system needs root to mount a 1 MiB tmpfs; skipped";
  const std::string big = random_bytes(2 << 20, 7);
  t.put("d/BIG.DAT", big);
  t.put("d/BIG.TXT", text_lines(2 << 20, 'T'));
  t.put("d/A.TXT", text_lines(600000, 'A'));
  t.put("d/B.TXT", text_lines(600000, 'B'));
  for (int i = 1; i <= 200; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%03d.DAT", i);
    t.put(fs::path("d/MANY") / name, "x");
  }
  t.env["PROMPT"] = "$P$G" + std::string(6000, 'p');  // SET's listing outgrows a page
  std::set<std::string> expected;
  if (row.earlier) {
    t.put(fs::path("c/DISK") / row.destination, row.earlier);
    expected.insert(row.destination);
  }
  if (row.filled) {
    fill(t.c() / "DISK" / "FILLER");
    expected.insert("FILLER");
  }

  const cmdtest::Result r = t.run(row.command);
  EXPECT_EQ(r.status, 61);
  EXPECT_EQ(r.err, kNoRoom);
  EXPECT_EQ(r.out, row.out);
  // No temporary file and no new name: only what was there before.
  EXPECT_EQ(names_in(t.c() / "DISK"), expected);
  if (row.earlier) {
    EXPECT_EQ(t.get(fs::path("c/DISK") / row.destination), row.earlier) << "the earlier file changed";
  }
  if (row.moves) {
    EXPECT_TRUE(t.get("d/BIG.DAT") == big) << "the source of the MOVE is not whole";
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, OutOfRoom, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& row) { return std::string(row.param.name); });

}  // namespace
