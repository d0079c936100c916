// One host name for one DOS name at every destination: a file whose host
// spelling differs from the DOS name only in case is the destination, whether
// the command looks up a few names (each on its own) or thousands (one
// listing of the folder), and whether the folder is small or large.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>

#include "cmd_fixture.h"

namespace {

namespace fs = std::filesystem;
using cmdtest::Tree;

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Host names of a folder by their DOS name; a DOS name with two host names fails.
std::map<std::string, std::string> by_dos_name(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    EXPECT_TRUE(out.emplace(upper(n), n).second) << "two host names for " << upper(n);
  }
  return out;
}

std::string name_of(int i) {
  char n[16];
  std::snprintf(n, sizeof n, "F%04d.DAT", i);
  return n;
}

TEST(DestinationNames, CaseTwinsAreReplacedNotDoubled) {
  struct Case {
    const char* what;
    int sources;  // files copied by one wildcard COPY
    int unrelated;  // other files already in the destination folder
  };
  const Case cases[] = {
      {"a few names into a small folder", 3, 0},
      {"a few names into a large folder", 3, 2000},
      {"many names into a small folder", 300, 0},
      {"many names into a large folder", 300, 2000},
  };
  for (const Case& c : cases) {
    Tree t;
    for (int i = 0; i < c.sources; ++i) t.put("d/SRC/" + name_of(i), "new " + name_of(i));
    for (int i = 0; i < c.unrelated; ++i) t.put("c/OUT/U" + std::to_string(i) + ".TXT", "u");
    // Every third destination is there already, spelt in small letters.
    std::set<std::string> twins;
    for (int i = 0; i < c.sources; i += 3) {
      std::string lower = name_of(i);
      for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      t.put("c/OUT/" + lower, "old");
      twins.insert(lower);
    }
    const cmdtest::Result r = t.run("COPY D:\\SRC\\*.DAT C:\\OUT >NUL");
    EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
    const std::map<std::string, std::string> names = by_dos_name(t.c() / "OUT");
    for (int i = 0; i < c.sources; ++i) {
      auto it = names.find(name_of(i));
      ASSERT_NE(it, names.end()) << c.what << ": " << name_of(i);
      const bool twin = twins.count(it->second) != 0;
      EXPECT_EQ(twin, i % 3 == 0) << c.what << ": " << it->second << " is not the host name that was there";
      EXPECT_EQ(t.get("c/OUT/" + it->second), "new " + name_of(i)) << c.what;
    }
    // A name already there in another case is one REN may not take, and one
    // that MOVE replaces.
    t.put("c/OUT/MOVED.DAT", "moved");
    t.put("c/OUT/SUB/moved.dat", "old");
    if (c.unrelated > 0) {
      EXPECT_EQ(t.run("REN C:\\OUT\\U0.TXT F0000.DAT").err, "Duplicate file name or file not found\n") << c.what;
      EXPECT_TRUE(t.has("c/OUT/U0.TXT")) << c.what;
    }
    EXPECT_EQ(t.run("MOVE C:\\OUT\\MOVED.DAT C:\\OUT\\SUB >NUL").status, 0) << c.what;
    EXPECT_EQ(t.get("c/OUT/SUB/moved.dat"), "moved") << c.what;
    EXPECT_FALSE(t.has("c/OUT/SUB/MOVED.DAT")) << c.what;
  }
}

}  // namespace
