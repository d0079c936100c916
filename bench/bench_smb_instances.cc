// One, two and four korvane on one request folder of an SMB share, each
// case in the same run: a private smbd on a loopback port (as the tests
// start it), a backlog of requests put by smbclient before the instances
// start, each request a join of one byte onto a counter of its own and a
// copy of 16 KiB from a local CD-ROM folder to the share. Prints the time
// to carry the backlog out, the time per request and the speed against one
// instance, and checks that every request was carried out exactly once.
//
//   KORVANE_SMB_BENCH_REQUESTS  the backlog (default 400)
//   KORVANE_BIN_DIR             folder of korvane and korvane-cmd-smb
//                               (default: ../bin beside this program)
//
// Needs root (smbd serves its clients as their users) and smbd, smbclient
// and pdbedit; says so and ends with 0 without them. Exits 1 when a request
// was lost or carried out twice.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "e2e/smb_site.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using bench::request_name;

constexpr std::size_t kCopySize = 16 * 1024;

struct Round {
  int instances = 0;
  double seconds = 0;
  int wrong = 0;  // counters not joined exactly once, copies not whole
};

bool requests_left(const fs::path& folder) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.path().filename().string().rfind("LAN", 0) == 0) return true;
  return false;
}

// One round on a site of its own; nullopt when the site cannot be had.
std::optional<Round> run_round(int instances, int requests, std::string* why) {
  svc::SmbSite site;
  *why = site.start("benchsmb");
  if (!why->empty()) return std::nullopt;
  for (const char* d : {"REQ", "CNT", "OUT"}) {
    fs::create_directories(site.x() / d);
    fs::permissions(site.x() / d, fs::perms::all);
  }
  const fs::path cdrom = site.root() / "cdrom", put = site.root() / "put";
  svc::write_file(cdrom / "ONE.DAT", "1");
  svc::write_file(cdrom / "COPY.DAT", std::string(kCopySize, 'c'));
  for (int n = 1; n <= requests; ++n) {
    const std::string counter = "C" + std::to_string(n) + ".TXT";
    svc::write_file(site.x() / "CNT" / counter, "x");
    fs::permissions(site.x() / "CNT" / counter, fs::perms::all);
    svc::write_file(put / request_name(n),
                    svc::dos_lines({"COPY X:\\CNT\\" + counter + "+D:\\ONE.DAT X:\\CNT\\" + counter,
                                    "COPY D:\\COPY.DAT X:\\OUT\\B" + std::to_string(n) + ".DAT"}));
  }
  const svc::Ran queued = site.client("prompt off; lcd put; cd X\\REQ; mput LAN*.REQ");
  if (!svc::exited_zero(queued.status)) {
    *why = "smbclient did not queue the requests:\n" + queued.output;
    return std::nullopt;
  }
  std::vector<pid_t> pids;
  const auto start = Clock::now();
  for (int i = 0; i < instances; ++i) {
    const fs::path setup = site.root() / ("setup" + std::to_string(i));
    svc::write_file(setup / "KORVANE.CFG", svc::dos_lines({"REQUEST-DIR X:\\REQ", "VALID-DRIVES D"}));
    svc::Spawn s;
    s.argv = {(svc::bin_dir() / "korvane").string()};
    s.cwd = setup;
    s.env = site.env();
    s.env.erase("KORVANE_DRIVE_C");
    s.env["KORVANE_DRIVE_D"] = cdrom.string();
    pids.push_back(svc::spawn(s));
  }
  const bool done = svc::wait_until([&] { return !requests_left(site.x() / "REQ"); }, std::chrono::minutes(10));
  Round r;
  r.instances = instances;
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (pid_t p : pids) svc::stop(p);
  if (!done) r.wrong = requests;
  const std::string copy(kCopySize, 'c');
  for (int n = 1; done && n <= requests; ++n) {
    if (svc::read_file(site.x() / "CNT" / ("C" + std::to_string(n) + ".TXT")) != "x1\x1A") ++r.wrong;
    else if (svc::read_file(site.x() / "OUT" / ("B" + std::to_string(n) + ".DAT")) != copy) ++r.wrong;
  }
  return r;
}

}  // namespace

int main() {
  if (std::getenv("KORVANE_BIN_DIR") == nullptr) {
    const fs::path bin = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin";
    ::setenv("KORVANE_BIN_DIR", bin.c_str(), 1);
  }
  const char* given = std::getenv("KORVANE_SMB_BENCH_REQUESTS");
  const int requests = given != nullptr && std::atoi(given) > 0 ? std::atoi(given) : 400;
  std::printf("korvane instances on one request folder of an SMB share (private smbd on 127.0.0.1),\n"
              "%d requests queued, each a one-byte join and a 16 KiB copy:\n", requests);
  double one = 0;
  int failures = 0;
  for (int instances : {1, 2, 4}) {
    std::string why;
    const std::optional<Round> r = run_round(instances, requests, &why);
    if (!r) {
      std::printf("  %s\n", why.rfind("skip: ", 0) == 0 ? why.substr(6).c_str() : why.c_str());
      return why.rfind("skip: ", 0) == 0 ? 0 : 1;
    }
    if (instances == 1) one = r->seconds;
    std::printf("  %d instance%s  %7.2f s  %6.2f ms a request  %5.2fx one instance  %s\n", instances,
                instances == 1 ? " " : "s", r->seconds, 1000 * r->seconds / requests, one / r->seconds,
                r->wrong == 0 ? "each exactly once" : (std::to_string(r->wrong) + " WRONG").c_str());
    failures += r->wrong;
  }
  return failures == 0 ? 0 : 1;
}
