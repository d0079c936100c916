#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/search.h"
#include "support/dos_test.h"

namespace {

namespace fs = std::filesystem;
using korvane_test::error_of;
using korvane_test::write_bytes;

// Sets the time of last change to a local time.
void set_mtime(const fs::path& p, int year, int mon, int day, int h, int m, int s) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = mon - 1;
  t.tm_mday = day;
  t.tm_hour = h;
  t.tm_min = m;
  t.tm_sec = s;
  t.tm_isdst = -1;
  timespec times[2] = {{mktime(&t), 0}, {mktime(&t), 0}};
  utimensat(AT_FDCWD, p.c_str(), times, 0);
}

unsigned u8(const dos::Text& a, std::size_t i) { return static_cast<unsigned char>(a[i]); }
unsigned u16(const dos::Text& a, std::size_t i) { return u8(a, i) | (u8(a, i + 1) << 8); }

// The names of a folder in the host's own order.
std::vector<std::string> host_order(const fs::path& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  while (dirent* e = readdir(d)) names.push_back(e->d_name);
  closedir(d);
  return names;
}

class SearchTest : public ::testing::Test {
 protected:
  SearchTest() { fs::create_directories(req()); }
  fs::path req() const { return drive_.root() / "REQ"; }
  korvane_test::DosDrive drive_;
};

TEST_F(SearchTest, FindBufferLayoutByteForByte) {
  write_bytes(req() / "lan00001.req", std::string(70000, 'r'));
  set_mtime(req() / "lan00001.req", 2024, 3, 15, 13, 45, 31);
  dos::Text area(128, '\xEE');
  dos::find_first(std::string("C:\\REQ\\LAN?????.REQ") + '\0', area);
  ASSERT_EQ(area.size(), 128u);
  EXPECT_EQ(u8(area, 0), 3u);  // drive C:
  EXPECT_EQ(area.substr(1, 11), "LAN?????REQ");
  EXPECT_EQ(u8(area, 12), 0u);
  EXPECT_EQ(u8(area, 21), 0x20u);
  EXPECT_EQ(u16(area, 22), (13u << 11) | (45u << 5) | 15u);
  EXPECT_EQ(u16(area, 24), ((2024u - 1980u) << 9) | (3u << 5) | 15u);
  EXPECT_EQ(u16(area, 26) | (u16(area, 28) << 16), 70000u);
  EXPECT_EQ(area.substr(30, 13), std::string("LAN00001.REQ") + '\0');
  EXPECT_EQ(area.substr(43), std::string(85, '\xEE'));

  // A shorter name: the bytes after its zero keep what they held.
  fs::remove(req() / "lan00001.req");
  write_bytes(req() / "LAN.REQ", "");
  fs::permissions(req() / "LAN.REQ", fs::perms::owner_read);
  dos::find_first("C:\\REQ\\LAN?????.REQ", area);
  EXPECT_EQ(u8(area, 21), 0x21u);  // read-only
  EXPECT_EQ(u16(area, 26) | (u16(area, 28) << 16), 0u);
  EXPECT_EQ(area.substr(30, 13), std::string("LAN.REQ") + '\0' + ".REQ" + '\0');
}

TEST_F(SearchTest, HugeFilesAndOldDatesAreHeldAtTheirLimits) {
  const fs::path big = req() / "BIG.DAT";
  write_bytes(big, "");
  ASSERT_EQ(truncate(big.c_str(), 5LL << 30), 0);  // sparse: takes no room
  set_mtime(big, 1975, 6, 1, 12, 0, 0);
  dos::Text area(128, '\0');
  dos::find_first("C:\\REQ\\BIG.DAT", area);
  EXPECT_EQ(u16(area, 26) | (u16(area, 28) << 16), 0xFFFFFFFFu);
  EXPECT_EQ(u16(area, 22), 0u);
  EXPECT_EQ(u16(area, 24), (1u << 5) | 1u);
}

TEST_F(SearchTest, NothingMatchingWritesNothing) {
  write_bytes(req() / "OTHER.TXT", "x");
  fs::create_directories(req() / "LAN00009.REQ");        // a folder
  ASSERT_EQ(mkfifo((req() / "LAN00008.REQ").c_str(), 0600), 0);
  write_bytes(drive_.temp() / "out.req", "x");
  fs::create_symlink(drive_.temp() / "out.req", req() / "LAN00007.REQ");  // leads out of the drive
  write_bytes(req() / "lan000001.req", "x");               // no 8.3 name
  write_bytes(req() / ".LAN0001.REQ", "x");
  for (const char* pattern : {"C:\\REQ\\LAN?????.REQ", "C:\\NONE\\*.*", "C:\\REQ\\A+B", "", "X:\\*.*",
                              "C:\\REQ\\OTHER.TXT\\*.*", "C:\\..\\*.*"}) {
    dos::Text area(128, '\0');
    dos::find_first(pattern, area);
    EXPECT_EQ(area, dos::Text(128, '\0')) << pattern;
  }
}

TEST_F(SearchTest, FirstMatchInTheHostsOwnOrder) {
  for (int i = 0; i < 40; ++i) write_bytes(req() / ("LAN" + std::to_string(10000 + i) + ".REQ"), "x");
  write_bytes(req() / "LINKED.REQ", "y");
  fs::create_symlink(req() / "LINKED.REQ", req() / "LAN99999.REQ");  // inside the drive: found
  std::vector<std::string> order;
  for (const std::string& n : host_order(req()))
    if (n.rfind("LAN", 0) == 0) order.push_back(n);
  dos::Text area(128, '\0');
  dos::find_first("\\REQ\\LAN?????.REQ", area);
  EXPECT_EQ(area.substr(30, 13), order.front() + '\0');

  std::vector<dos::FoundFile> all = dos::find_all("C:\\REQ\\LAN*.REQ");
  ASSERT_EQ(all.size(), order.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].name, order[i]);
    EXPECT_EQ(dos::host_path_of(all[i].place), req() / order[i]);
    EXPECT_EQ(all[i].size, 1u);
  }
}

TEST_F(SearchTest, CaseVariantsCountOnceAsThePathResolves) {
  write_bytes(req() / "dup.txt", "lower");
  write_bytes(req() / "DUP.TXT", "capitals!");
  write_bytes(req() / "Two.txt", "first");
  std::vector<dos::FoundFile> all = dos::find_all("C:\\REQ\\*.TXT");
  ASSERT_EQ(all.size(), 2u);
  for (const dos::FoundFile& f : all) {
    fs::path want = req() / (f.name == "DUP.TXT" ? "DUP.TXT" : "Two.txt");
    EXPECT_EQ(dos::host_path_of(f.place), want) << f.name;
  }
  dos::Text area(128, '\0');
  dos::find_first("C:\\REQ\\DUP.TXT", area);
  EXPECT_EQ(u8(area, 26), 9u);  // the capitals' size
  EXPECT_EQ(error_of([] { dos::find_all("C:\\NONE\\*.*"); }), 76);
  EXPECT_EQ(error_of([] { dos::find_all("C:\\REQ\\A+B"); }), 64);
  EXPECT_TRUE(dos::find_all("C:\\REQ\\NONE.*").empty());
}

// A folder far longer than one read of the host's listing: the first match is
// found wherever it lies, with its place in the listing, and of two case
// variants the capitals count, whichever the host lists first.
TEST_F(SearchTest, LongFolderIsSearchedToItsEnd) {
  for (int i = 0; i < 1500; ++i) write_bytes(req() / ("F" + std::to_string(10000 + i) + ".DAT"), "x");
  write_bytes(req() / "twin.dat", "lower");
  write_bytes(req() / "TWIN.DAT", "capitals!");
  const std::vector<std::string> order = host_order(req());
  std::string last;
  std::size_t last_place = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (order[i].rfind("F1", 0) != 0) continue;
    last = order[i];
    last_place = i;
  }
  dos::Text area(128, '\0');
  dos::find_first("C:\\REQ\\" + last, area);
  EXPECT_EQ(area.substr(30, last.size() + 1), last + '\0');
  EXPECT_EQ(u16(area, 13), last_place);

  dos::find_first("C:\\REQ\\TWIN.DAT", area);
  EXPECT_EQ(area.substr(30, 9), std::string("TWIN.DAT") + '\0');
  EXPECT_EQ(u8(area, 26), 9u);
  EXPECT_EQ(dos::find_all("C:\\REQ\\*.DAT").size(), 1501u);
}

TEST(DosWildcards, Table) {
  struct Case { const char* pattern; const char* name; bool match; };
  const Case cases[] = {
      {"LAN?????.REQ", "LAN00001.REQ", true}, {"LAN?????.REQ", "LAN.REQ", true},
      {"LAN?????.REQ", "LAN1.REQ", true},     {"LAN?????.REQ", "LAN00001.RE", false},
      {"LAN?????.REQ", "LAX00001.REQ", false}, {"LAN?????.REQ", "LAN00001", false},
      {"lan*.req", "LAN1.REQ", true},         {"*.*", "A", true},
      {"*.*", "ABCDEFGH.XYZ", true},          {"*", "A", true},
      {"*", "A.B", false},                    {"A*.TXT", "ABC.TXT", true},
      {"A*B.TXT", "AXYZ.TXT", true},          {"?.TXT", "A.TXT", true},
      {"?.TXT", "AB.TXT", false},             {"A?C", "AC", false},
      {"*.T?", "A.T", true},                  {"*.T?", "A.TXT", false},
      {"A", "a", true},                       {"A.", "A", true},
      {"A.*", "A", true},                     {"A.*", "AB.C", false},
      {"????????.???", "X.Y", true},          {"*.", "NOEXT", true},
  };
  for (const Case& c : cases) EXPECT_EQ(dos::dos_name_matches(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

}  // namespace

namespace {

// find_next() goes on from the entry the area holds: first and next together
// find every match once, in the host's order, past non-matching entries and
// folders, and then leave the area as it was.
TEST_F(SearchTest, FindNextGoesOnInTheHostsOrder) {
  for (int i = 0; i < 40; ++i) write_bytes(req() / ("LAN000" + std::to_string(10 + i) + ".REQ"), "x");
  write_bytes(req() / "OTHER.TXT", "x");
  fs::create_directories(req() / "LAN09999.REQ");
  std::vector<std::string> want;
  for (const std::string& n : host_order(req()))
    if (n.rfind("LAN000", 0) == 0) want.push_back(n);
  const std::string pattern = std::string("C:\\REQ\\LAN?????.REQ") + '\0';
  dos::Text area(128, '\0');
  dos::find_first(pattern, area);
  std::vector<std::string> got;
  do got.push_back(area.substr(30, 12));
  while (dos::find_next(pattern, area));
  EXPECT_EQ(got, want);
  const dos::Text last = area;
  EXPECT_FALSE(dos::find_next(pattern, area));
  EXPECT_EQ(area, last);
  dos::Text empty(128, '\0');
  EXPECT_FALSE(dos::find_next(pattern, empty));  // nothing found before: nothing to go on from
  // Other searches in between (another folder) change nothing of it.
  write_bytes(drive_.root() / "A.TXT", "x");
  got.clear();
  dos::find_first(pattern, area);
  do {
    got.push_back(area.substr(30, 12));
    dos::Text other(128, '\0');
    dos::find_first("C:\\*.TXT", other);
  } while (dos::find_next(pattern, area));
  EXPECT_EQ(got, want);
}

}  // namespace
