#include "platform/remote.h"

#include <array>
#include <atomic>
#include <mutex>
#include <utility>

namespace dos::host {

namespace {

std::atomic<RemoteSide*> g_side{nullptr};
std::array<std::atomic<bool>, 26> g_remote{};

struct News {
  std::mutex lock;
  std::vector<std::string> lines;
};

News& news() {
  static News n;
  return n;
}

}  // namespace

bool is_remote_folder(std::string_view folder) { return folder.rfind("smb://", 0) == 0; }

void set_remote_side(RemoteSide* side) { g_side = side; }

RemoteSide* remote_side() { return g_side.load(std::memory_order_relaxed); }

RemoteSide* remote_drive(int drive) {
  if (drive < 0 || drive >= 26 || !g_remote[static_cast<std::size_t>(drive)].load(std::memory_order_relaxed))
    return nullptr;
  return remote_side();
}

void mark_remote_drive(int drive, bool remote) {
  if (drive >= 0 && drive < 26) g_remote[static_cast<std::size_t>(drive)] = remote;
}

bool serving_remote_drives() {
  if (remote_side() == nullptr) return false;
  for (const auto& r : g_remote)
    if (r) return true;
  return false;
}

void connect_remote_drives() {
  RemoteSide* side = remote_side();
  if (side == nullptr) return;
  for (int d = 0; d < 26; ++d)
    if (g_remote[static_cast<std::size_t>(d)]) (void)side->ready(d);
}

std::vector<std::string> drive_news() {
  News& n = news();
  std::lock_guard<std::mutex> hold(n.lock);
  return std::exchange(n.lines, {});
}

void tell_drive_news(std::string line) {
  News& n = news();
  std::lock_guard<std::mutex> hold(n.lock);
  n.lines.push_back(std::move(line));
}

}  // namespace dos::host
