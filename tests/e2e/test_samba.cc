// korvane beside a real file server: a private smbd on a loopback port
// serves the request folder's drive, and smbclient is the remote client.
// A request put over SMB is carried out; a file that a client of the server
// holds open is seen by the share-mode test, both as the destination wait
// and as the deny-write open of a request still being written.
#include <gtest/gtest.h>
#include <poll.h>

#include "e2e/smbd.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using svc::Smbd;

// Who korvane runs as: root (the test's user), an unprivileged user with
// the CAP_LEASE that the systemd unit grants (the service), or one without.
enum class As { kRoot, kUserWithLease, kUserWithoutLease };

class Samba : public ::testing::Test {
 protected:
  void SetUp() override {
    auto smbd = svc::find_program("smbd");
    auto client = svc::find_program("smbclient");
    if (!smbd || !client) {
      GTEST_SKIP() << "smbd or smbclient is not installed (Debian packages samba, smbclient; "
                      "make test installs them when run as root)";
    }
    if (geteuid() != 0) {
      GTEST_SKIP() << "smbd serves its clients as their mapped users and must run as root";
    }
    smbclient_ = *client;
    smbd_path_ = *smbd;
    ASSERT_FALSE(svc::bin_dir().empty()) << "KORVANE_BIN_DIR is not set";
    root_ = svc::make_temp_dir("samba");
    ASSERT_FALSE(root_.empty());
    // Drive F: is the shared folder: the requests in F:\REQ, the
    // destinations in F:\OUT. The clients call that drive X:, so X: is mapped
    // onto the same folder. D: is the local CD-ROM.
    share_ = root_ / "share";
    cdrom_ = root_ / "cdrom";
    setup_ = root_ / "setup";
    for (const fs::path& p : {share_ / "REQ", share_ / "OUT", cdrom_, setup_}) {
      fs::create_directories(p);
    }
    // The guest account writes the requests; korvane may run as another user.
    for (const fs::path& p : {share_, share_ / "REQ", share_ / "OUT"}) {
      fs::permissions(p, fs::perms::all);
    }
    svc::write_file(setup_ / "KORVANE.CFG",
                    svc::dos_lines({"REQUEST-DIR F:\\REQ", "VALID-DRIVES D"}));
  }

  // The server, with its default settings or further [global] lines.
  void start_server(const std::string& options = "") {
    std::string why;
    ASSERT_TRUE(smbd_.start(root_ / "smbd", share_, smbd_path_, options, &why)) << why;
  }

  void TearDown() override {
    svc::stop(korvane_);
    for (pid_t p : clients_) svc::stop(p, milliseconds(1000));
    smbd_.stop();
    if (!root_.empty()) fs::remove_all(root_);
  }

  // korvane as a service: stdin /dev/null, stdout to a file; as another
  // user it runs under setpriv.
  void start_korvane(As as = As::kRoot) {
    // Copies of the binaries in the test's folder, reachable for any user;
    // korvane finds korvane-cmd beside itself.
    fs::path bin = root_ / "bin";
    fs::create_directories(bin);
    for (const char* b : {"korvane", "korvane-cmd"}) {
      fs::copy_file(svc::bin_dir() / b, bin / b, fs::copy_options::overwrite_existing);
    }
    svc::Spawn s;
    s.argv = {(bin / "korvane").string()};
    if (as != As::kRoot) {
      auto setpriv = svc::find_program("setpriv");
      ASSERT_TRUE(setpriv) << "setpriv (util-linux) is missing";
      std::vector<std::string> wrap = {setpriv->string(), "--reuid=" + std::to_string(kUser),
                                       "--regid=" + std::to_string(kUser), "--clear-groups"};
      if (as == As::kUserWithLease) {
        wrap.push_back("--inh-caps=+lease");
        wrap.push_back("--ambient-caps=+lease");
      }
      wrap.push_back("--");
      s.argv.insert(s.argv.begin(), wrap.begin(), wrap.end());
    }
    s.cwd = setup_;
    s.env = {{"KORVANE_DRIVE_D", cdrom_.string()},
             {"KORVANE_DRIVE_F", share_.string()},
             {"KORVANE_DRIVE_X", share_.string()}};
    s.stdout_path = root_ / "korvane.out";
    korvane_ = svc::spawn(s);
    ASSERT_GT(korvane_, 0);
  }

  std::vector<std::string> client_args(const std::string& commands) {
    return {smbclient_.string(), "//127.0.0.1/staging", "-p", std::to_string(smbd_.port()), "-N",
            "-c", commands};
  }

  // One smbclient session to its end.
  svc::Ran client(const std::string& commands) {
    svc::Spawn s;
    s.argv = client_args(commands);
    s.cwd = root_;
    return svc::run(s, root_, milliseconds(20000));
  }

  // An smbclient session left running (a transfer through a FIFO).
  pid_t client_in_background(const std::string& commands) {
    svc::Spawn s;
    s.argv = client_args(commands);
    s.cwd = root_;
    s.stdout_path = root_ / "client.out";
    pid_t pid = svc::spawn(s);
    clients_.push_back(pid);
    return pid;
  }

  // An interactive smbclient session that opens a file for reading and
  // writing and keeps it open until `end_session` closes its input.
  int open_in_session(const std::string& remote) {
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) return -1;
    svc::Spawn s;
    s.argv = {smbclient_.string(), "//127.0.0.1/staging", "-p", std::to_string(smbd_.port()), "-N"};
    s.cwd = root_;
    s.stdin_fd = in[0];
    s.stdout_path = root_ / "session.out";
    clients_.push_back(svc::spawn(s));
    close(in[0]);
    std::string cmd = "open " + remote + "\n";
    if (write(in[1], cmd.data(), cmd.size()) != static_cast<ssize_t>(cmd.size())) return -1;
    return in[1];
  }

  // True while some process (the file server) has the file open, also
  // after the file was deleted under it.
  bool server_holds(const fs::path& file) {
    std::error_code ec;
    const std::string deleted = file.string() + " (deleted)";
    for (const auto& proc : fs::directory_iterator("/proc", ec)) {
      for (const auto& fd : fs::directory_iterator(proc.path() / "fd", ec)) {
        const fs::path target = fs::read_symlink(fd.path(), ec);
        if (target == file || target.string() == deleted) return true;
      }
    }
    return false;
  }

  std::string korvane_output() { return svc::read_file(root_ / "korvane.out"); }

  static constexpr int kUser = 64123;  // no such user: neither root, nor the guest
  Smbd smbd_;
  fs::path smbd_path_, smbclient_, root_, share_, cdrom_, setup_;
  pid_t korvane_ = -1;
  std::vector<pid_t> clients_;
};

// The server's settings that bear on the share test: its defaults (kernel
// oplocks off), and kernel oplocks on, where the server backs its clients'
// oplocks with kernel leases of its own, which the share test's open breaks
// without waiting for the break. smbclient asks for no oplock, so here the
// setting only has to leave everything else as it was.
struct ServerCase {
  const char* name;
  const char* options;
};
void PrintTo(const ServerCase& c, std::ostream* os) { *os << c.name; }
const ServerCase kServerCases[] = {{"Defaults", ""}, {"KernelOplocks", "  kernel oplocks = yes\n"}};

class SambaServer : public Samba, public ::testing::WithParamInterface<ServerCase> {};

TEST_P(SambaServer, RequestPutOverSmbIsCarriedOut) {
  svc::write_file(cdrom_ / "FILES" / "A.ZIP", std::string(300000, 'a'));
  svc::write_file(root_ / "request.txt", svc::dos_lines({"COPY D:\\FILES\\A.ZIP X:\\OUT\\A.ZIP"}));
  start_server(GetParam().options);
  start_korvane();

  svc::Ran put = client("put request.txt REQ\\LAN00001.REQ");
  ASSERT_TRUE(svc::exited_zero(put.status)) << put.output;
  ASSERT_TRUE(svc::wait_until([&] { return !fs::exists(share_ / "REQ" / "LAN00001.REQ"); },
                              milliseconds(20000)))
      << "the request was not carried out:\n" << korvane_output();
  // The client fetches what was staged.
  svc::Ran get = client("get OUT\\A.ZIP fetched.zip");
  ASSERT_TRUE(svc::exited_zero(get.status)) << get.output;
  EXPECT_TRUE(svc::read_file(root_ / "fetched.zip") == std::string(300000, 'a'))
      << "what the client fetched differs from the source";
  EXPECT_FALSE(fs::exists(share_ / "REQ" / "LAN00001.BAT"));
}

INSTANTIATE_TEST_SUITE_P(Settings, SambaServer, ::testing::ValuesIn(kServerCases),
                         [](const auto& p) { return std::string(p.param.name); });

// A client reading a staged file slowly (into a FIFO that the test does not
// drain), or writing one slowly (from a FIFO the test keeps open), holds
// the request that names it as destination until its transfer ends.
struct Holder {
  const char* name;
  bool client_reads;
  As as;
  const char* server_options;
};
void PrintTo(const Holder& h, std::ostream* os) { *os << h.name; }

class SambaHeldDestination : public Samba, public ::testing::WithParamInterface<Holder> {};

TEST_P(SambaHeldDestination, HoldsTheRequestUntilReleased) {
  const fs::path held = share_ / "OUT" / "HELD.DAT";
  svc::write_file(held, std::string(4 << 20, 'h'));  // larger than the FIFO and smbclient's buffers
  fs::permissions(held, fs::perms::all);
  const fs::path fifo = root_ / "transfer.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  start_server(GetParam().server_options);
  start_korvane(GetParam().as);

  // The transfer starts and stalls with the file open on the server.
  int fifo_fd = -1;
  if (GetParam().client_reads) {
    client_in_background("get OUT\\HELD.DAT transfer.fifo");
    fifo_fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fifo_fd, 0);
    pollfd p{fifo_fd, POLLIN, 0};
    ASSERT_TRUE(svc::wait_until([&] { return poll(&p, 1, 0) == 1 && (p.revents & POLLIN); },
                                milliseconds(10000)))
        << "the client sent no data";
    fcntl(fifo_fd, F_SETFL, 0);
  } else {
    client_in_background("put transfer.fifo OUT\\HELD.DAT");
    ASSERT_TRUE(svc::wait_until(
        [&] { return (fifo_fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; },
        milliseconds(10000)))
        << "the client did not open its source";
    fcntl(fifo_fd, F_SETFL, 0);
    ASSERT_EQ(write(fifo_fd, "upload", 6), 6);
  }
  const fs::path held_canonical = fs::canonical(held);
  ASSERT_TRUE(svc::wait_until([&] { return server_holds(held_canonical); }, milliseconds(10000)))
      << "the client never opened the file";

  // Its source is missing, so the copy leaves HELD.DAT (and its holder) as it is.
  const fs::path req = share_ / "REQ" / "LAN00002.REQ";
  svc::put_file(req, svc::dos_lines({"COPY D:\\NONE.DAT X:\\OUT\\HELD.DAT"}));
  ASSERT_TRUE(svc::wait_until([&] { return !fs::exists(share_ / "REQ" / "LAN00002.BAT") &&
                                           korvane_output().find("NONE.DAT") != std::string::npos; },
                              milliseconds(20000)))
      << "the request was not taken up:\n" << korvane_output();
  std::this_thread::sleep_for(milliseconds(2500));  // two rounds of the 1-second retry
  EXPECT_TRUE(fs::exists(req)) << "the request went while the client held its destination";

  // The transfer ends: the client closes the file and the request completes.
  if (GetParam().client_reads) {
    char buf[65536];
    while (read(fifo_fd, buf, sizeof buf) > 0) {
    }
  }
  close(fifo_fd);
  EXPECT_TRUE(svc::wait_until([&] { return !fs::exists(req); }, milliseconds(10000)))
      << "the request stayed after the client let go:\n" << korvane_output();
}

INSTANTIATE_TEST_SUITE_P(Transfers, SambaHeldDestination,
                         ::testing::Values(Holder{"ClientReadsRoot", true, As::kRoot, ""},
                                           Holder{"ClientWritesServiceUser", false,
                                                  As::kUserWithLease, ""},
                                           Holder{"ClientReadsKernelOplocks", true, As::kRoot,
                                                  "  kernel oplocks = yes\n"}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace

namespace {

// A request that a client of the server still holds open for writing is not
// taken until the client closes it: the deny-write open of the request sees
// the server's descriptor. It needs the lease on a file of another user (the
// guest owns what the server writes): as root or with CAP_LEASE it is there;
// an unprivileged korvane without it falls back to /proc, where the server's
// processes (saved user root) are out of its sight, and takes the request at
// once.
struct RequestCase {
  const char* name;
  As as;
  bool seen;
};
void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class SambaHeldRequest : public Samba, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(SambaHeldRequest, WaitsWhileTheClientWritesIt) {
  svc::write_file(cdrom_ / "A.TXT", "staged\r\n");
  svc::write_file(root_ / "warmup.txt", svc::dos_lines({"COPY D:\\A.TXT X:\\OUT\\W.TXT"}));
  svc::write_file(root_ / "request.txt", svc::dos_lines({"COPY D:\\A.TXT X:\\OUT\\A.TXT"}));
  start_server();
  start_korvane(GetParam().as);
  // A first request shows that korvane is up and polling.
  svc::Ran warmup = client("put warmup.txt REQ\\LAN00001.REQ");
  ASSERT_TRUE(svc::exited_zero(warmup.status)) << warmup.output;
  ASSERT_TRUE(svc::wait_until([&] { return fs::exists(share_ / "OUT" / "W.TXT") &&
                                           !fs::exists(share_ / "REQ" / "LAN00001.REQ"); },
                              milliseconds(20000)))
      << korvane_output();
  const size_t shown_before = svc::split_lines(korvane_output(), "\n").size();

  // The client writes the request under a name the poll passes over and
  // keeps it open; under the client's feet it then takes its request name.
  svc::Ran put = client("put request.txt REQ\\HELD.TMP");
  ASSERT_TRUE(svc::exited_zero(put.status)) << put.output;
  int session = open_in_session("REQ\\HELD.TMP");
  ASSERT_GE(session, 0);
  const fs::path held = fs::canonical(share_ / "REQ" / "HELD.TMP");
  ASSERT_TRUE(svc::wait_until([&] { return server_holds(held); }, milliseconds(10000)))
      << "the client did not open the request:\n" << svc::read_file(root_ / "session.out");
  const fs::path req = share_ / "REQ" / "LAN00003.REQ";
  const fs::path dest = share_ / "OUT" / "A.TXT";
  const fs::path req_canonical = fs::canonical(share_ / "REQ") / "LAN00003.REQ";
  fs::rename(held, req);

  if (GetParam().seen) {
    std::this_thread::sleep_for(milliseconds(2500));  // passes enough, inotify or not
    EXPECT_TRUE(fs::exists(req));
    EXPECT_FALSE(fs::exists(dest)) << "taken while its writer held it";
    EXPECT_EQ(svc::split_lines(korvane_output(), "\n").size(), shown_before)
        << "nothing is shown while the writer holds it:\n" << korvane_output();
  } else {
    EXPECT_TRUE(svc::wait_until([&] { return fs::exists(dest) && !fs::exists(req); },
                                milliseconds(10000)))
        << korvane_output();
    EXPECT_TRUE(server_holds(req_canonical)) << "the client had let go already";
  }

  close(session);  // smbclient ends at the end of its input and closes the file
  EXPECT_TRUE(svc::wait_until([&] { return fs::exists(dest) && !fs::exists(req); },
                              milliseconds(10000)))
      << korvane_output();
  EXPECT_EQ(svc::read_file(dest), "staged\r\n");
  // Carried out once: one line for the request, one for its COPY.
  EXPECT_EQ(svc::split_lines(korvane_output(), "\n").size(), shown_before + 2)
      << korvane_output();
}

INSTANTIATE_TEST_SUITE_P(Users, SambaHeldRequest,
                         ::testing::Values(RequestCase{"Root", As::kRoot, true},
                                           RequestCase{"ServiceUser", As::kUserWithLease, true},
                                           RequestCase{"UserWithoutLease", As::kUserWithoutLease,
                                                       false}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
