// bench_flush_floor: what making one small file durable costs on this disk,
// without korvane, without korvane-cmd and without any process start: the
// floor under every figure of bench_throughput.sh that counts durable copies.
// For 4 KiB files in a fresh folder under TMPDIR (default /tmp), milliseconds
// per file, median of 5 rounds of 500 files, the kinds taking turns:
//   plain      create, write, close: what cp does to its destination
//   durable    what korvane-cmd does to a new destination: an unnamed file
//              (O_TMPFILE), write, fdatasync, linkat, fsync of the file (its
//              inode, with the link the name gave it), fsync of the folder
//   no inode   the same without the file's second flush (korvane-cmd before
//              the inode was flushed: not durable on ext4 without a journal)
//   data only  without either flush after the link: one flush of the three
// A request of one COPY can cost no less than "durable" more than a cp of
// the same file, whatever else is made faster.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 500;
constexpr int kRounds = 5;

enum class Kind { kPlain, kDurable, kNoInode, kDataOnly };

// Milliseconds per file for one round of `kind` in a new folder under `base`;
// a negative figure when a call failed.
double round_of(const fs::path& base, Kind kind, int round) {
  std::string leaf = "round";
  leaf.append(std::to_string(round)).append("_").append(std::to_string(static_cast<int>(kind)));
  const fs::path dir = base / leaf;
  fs::create_directories(dir);
  const int folder = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return -1;
  std::vector<char> block(4096, 'k');
  bool ok = true;
  const auto t0 = Clock::now();
  for (int i = 0; i < kFiles && ok; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "F%05d.BIN", i);
    if (kind == Kind::kPlain) {
      const int fd = openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      ok = fd >= 0 && write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size());
      ok = close(fd) == 0 && ok;
      continue;
    }
    const int fd = openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
    ok = fd >= 0 && write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size()) && fdatasync(fd) == 0 &&
         linkat(fd, "", folder, name, AT_EMPTY_PATH) == 0;
    if (ok && kind == Kind::kDurable) ok = fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (ok && (kind == Kind::kDurable || kind == Kind::kNoInode)) ok = fsync(folder) == 0;
  }
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / kFiles;
  close(folder);
  fs::remove_all(dir);
  return ok ? ms : -1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  tmpl.append("/korvane-flush-XXXXXX");
  if (mkdtemp(tmpl.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path base = tmpl;
  std::vector<double> plain, durable, no_inode, data_only;
  for (int r = 0; r < kRounds; ++r) {
    // Each kind goes first in turn, so that none always meets a disk the
    // one before it left busy.
    const Kind order[4][4] = {{Kind::kPlain, Kind::kDurable, Kind::kNoInode, Kind::kDataOnly},
                              {Kind::kDurable, Kind::kNoInode, Kind::kDataOnly, Kind::kPlain},
                              {Kind::kNoInode, Kind::kDataOnly, Kind::kPlain, Kind::kDurable},
                              {Kind::kDataOnly, Kind::kPlain, Kind::kDurable, Kind::kNoInode}};
    for (const Kind k : order[r % 4]) {
      const double ms = round_of(base, k, r);
      if (ms < 0) {
        std::fprintf(stderr, "bench_flush_floor: a call failed in %s\n", base.c_str());
        fs::remove_all(base);
        return 1;
      }
      (k == Kind::kPlain     ? plain
       : k == Kind::kDurable ? durable
       : k == Kind::kNoInode ? no_inode
                             : data_only)
          .push_back(ms);
    }
  }
  fs::remove_all(base);
  std::printf("making a 4 KiB file, ms per file (median of %d rounds of %d files, under %s):\n", kRounds, kFiles,
              base.parent_path().c_str());
  std::printf("  plain: create, write, close                               %8.3f\n", median(plain));
  std::printf("  durable: O_TMPFILE, write, fdatasync, linkat, file fsync, folder fsync %7.3f\n", median(durable));
  std::printf("  no inode: the same without the file's fsync after the link           %7.3f\n", median(no_inode));
  std::printf("  data only: without either fsync after the link                       %7.3f\n", median(data_only));
  std::printf("durable copies cost at least %.3f ms per file more than plain ones here\n",
              median(durable) - median(plain));
  std::printf("the inode's flush after the link costs %.3f ms per file\n", median(durable) - median(no_inode));
  return 0;
}
