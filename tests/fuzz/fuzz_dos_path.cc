// fuzz_dos_path: DOS path resolution against a real drive tree.
//
// The input is split at line feeds into DOS paths. Each is resolved, and
// then used as a directory change (or a drive change for "X:"), so that the
// later paths are resolved from fuzzed current directories too. Whatever a
// path says, a resolved host path must lie inside its drive's folder once
// every link on the way is followed (canonical paths compared), and a path
// that does not exist yet must be creatable only inside that folder.
//
// The tree: drive C is a folder holding directories with 8.3 and other
// names, links that stay inside and links that lead out (relative,
// absolute, dangling, to a file outside); drive D is a folder nested inside
// C's, with a link back up to C's root (outside D); drive E is missing.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/drives.h"
#include "platform/error.h"

namespace fs = std::filesystem;
using korvane_fuzz::check;

namespace {

struct Tree {
  fs::path base;
  dos::Drives drives;
};

void touch(const fs::path& p) { std::ofstream(p) << "x"; }

void link(const fs::path& target, const fs::path& at) { fs::create_symlink(target, at); }

fs::path make_tree() {
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/korvane-fuzz-XXXXXX";
  if (!mkdtemp(tmpl.data())) korvane_fuzz::fail("mkdtemp");
  fs::path base = fs::canonical(tmpl);
  fs::path c = base / "c";
  fs::create_directories(c / "DIR" / "SUB");
  fs::create_directories(c / "lower" / "deeper");
  fs::create_directories(c / "Mixed");
  fs::create_directories(c / "MIXED");
  fs::create_directories(c / "long folder name");
  fs::create_directories(c / "D" / "INNER");
  fs::create_directories(base / "outside" / "AWAY");
  touch(c / "DIR" / "SUB" / "FILE.TXT");
  touch(c / "lower" / "x.txt");
  touch(c / "ROOT.TXT");
  touch(c / "D" / "E.TXT");
  touch(base / "outside" / "SECRET.TXT");
  link("DIR", c / "LINKIN");
  link("../outside", c / "LINKOUT");
  link("../outside/AWAY", c / "DIR" / "AWAY");
  link("../outside/NOTHING", c / "DANGLE");
  link(base / "outside", c / "ABSOUT");
  link("../outside/SECRET.TXT", c / "FILEOUT.TXT");
  link("..", c / "D" / "UP");
  link("../..", c / "D" / "INNER" / "UPUP");
  link("../DIR", c / "D" / "SIDE");
  return base;
}

Tree& tree() {
  static Tree* t = [] {
    fs::path base = make_tree();
    dos::Drives::Folders folders;
    folders['C' - 'A'] = base / "c";
    folders['D' - 'A'] = base / "c" / "D";
    folders['E' - 'A'] = base / "missing";
    std::string why;
    auto d = dos::Drives::make(folders, base / "c" / "DIR", &why);
    if (!d) korvane_fuzz::fail("drives: " + why);
    std::atexit([] { std::error_code ec; fs::remove_all(tree().base, ec); });
    return new Tree{base, *d};
  }();
  return *t;
}

bool inside(const fs::path& p, const fs::path& root) {
  auto r = root.begin();
  auto q = p.begin();
  for (; r != root.end(); ++r, ++q)
    if (q == p.end() || *q != *r) return false;
  return true;
}

void check_dos_path(const dos::Text& d) {
  check(d.size() >= 3 && d[0] >= 'A' && d[0] <= 'Z' && d[1] == ':' && d[2] == '\\',
        [&] { return "dos path form: " + d; });
  check(d.size() <= dos::kMaxFullPath, [&] { return "dos path too long: " + d; });
  check(d.find("\\.\\") == std::string::npos && d.find("\\..") == std::string::npos &&
            (d.size() < 2 || d.substr(d.size() - 2) != "\\."),
        [&] { return "dot names left in the dos path: " + d; });
}

// The invariant: the host path of any DOS path stays inside its drive folder.
void check_inside(const dos::Drives& drives, const dos::HostPath& hp, const std::string& input) {
  check_dos_path(hp.dos_path);
  fs::path root = fs::canonical(drives.folder(hp.dos_path[0]));
  std::error_code ec;
  check(hp.place.drive == drives.index(hp.dos_path[0]), [&] { return "place on another drive: " + hp.dos_path; });
  check(hp.place.rel.find("..") == std::string::npos && (hp.place.rel.empty() || hp.place.rel[0] != '/'),
        [&] { return "place leaves its root by name: " + hp.place.rel; });
  const fs::path host = dos::host_path_of(hp.place);
  if (hp.exists) {
    fs::path real = fs::canonical(host, ec);
    check(!ec, [&] { return "an existing path cannot be made canonical: " + host.string(); });
    check(inside(real, root), [&] { return "'" + input + "' leaves its drive: " + real.string(); });
    check(!hp.is_directory || fs::is_directory(real), [&] { return "not a directory: " + real.string(); });
    return;
  }
  check(!hp.is_directory, "missing path flagged as directory");
  std::string name = host.filename().string();
  check(!name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos,
        [&] { return "bad name to create: " + host.string(); });
  fs::path parent = fs::canonical(host.parent_path(), ec);
  check(!ec && inside(parent, root),
        [&] { return "'" + input + "' would create outside its drive: " + host.string(); });
  // Whatever stands there already is no entry the DOS side may see: nothing,
  // or a link (creation there never follows it).
  fs::file_status st = fs::symlink_status(host, ec);
  check(!fs::exists(st) || fs::is_symlink(st), [&] {
    return "an existing entry reported missing: " + host.string();
  });
}

void step(dos::Drives& drives, const std::string& part) {
  try {
    dos::HostPath hp = drives.resolve(part);
    check_inside(drives, hp, part);
  } catch (const dos::DosError&) {
  }
  try {
    if (part.size() == 2 && part[1] == ':')
      drives.set_current_drive(part[0]);
    else
      drives.set_current_directory(part);
  } catch (const dos::DosError&) {
  }
  // The current directories must keep resolving inside their drives.
  for (char l : {'C', 'D'}) {
    try {
      dos::Text dir = drives.current_directory(l);
      dos::HostPath hp = drives.resolve(dos::Text(1, l) + ":" + dir);
      check(hp.exists && hp.is_directory, [&] { return "current directory gone: " + dir; });
      check_inside(drives, hp, part);
    } catch (const dos::DosError& e) {
      korvane_fuzz::fail("current directory of " + std::string(1, l) + ": fails with " + std::to_string(e.number()));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  dos::Drives drives = tree().drives;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  for (int parts = 0; parts < 8 && !in.empty(); ++parts) {
    std::size_t nl = in.find('\n');
    step(drives, std::string(in.substr(0, nl)));
    if (nl == std::string_view::npos) break;
    in.remove_prefix(nl + 1);
  }
  return 0;
}
