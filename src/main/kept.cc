#include "main/kept.h"

#include <algorithm>
#include <deque>
#include <utility>

#include "main/cycle.h"

namespace korvane {

namespace {

using Clock = std::chrono::steady_clock;

struct Kept {
  dos::Text path;
  std::vector<std::uint64_t> output;
  bool for_room = false;       // kept because a disk was full
  std::uint64_t free_then = 0;  // the room there was after its last try
  int tries = 0;               // tries in a row that found no room
  Clock::time_point due{};     // when it is tried again whatever the room
};

std::deque<Kept> g_kept;

Kept* find(const dos::Text& path) {
  const auto it = std::find_if(g_kept.begin(), g_kept.end(), [&](const Kept& k) { return k.path == path; });
  return it == g_kept.end() ? nullptr : &*it;
}

Kept& entry(const dos::Text& path) {
  if (Kept* k = find(path)) return *k;
  g_kept.push_back(Kept{path, {}, false, 0, 0, {}});
  if (g_kept.size() > kReportsKept) g_kept.pop_front();
  return g_kept.back();
}

// 2 s after the first try, doubled after each one more, kLongestRoomWait at most.
Clock::duration room_wait(int tries) {
  const int doublings = std::min(tries - 1, 16);
  return std::min<Clock::duration>(std::chrono::seconds(2) * (1 << doublings), kLongestRoomWait);
}

}  // namespace

std::vector<std::uint64_t> previous_output(const dos::Text& path) {
  const Kept* k = find(path);
  return k ? k->output : std::vector<std::uint64_t>{};
}

void remember_output(const dos::Text& path, std::vector<std::uint64_t> digests) {
  entry(path).output = std::move(digests);
}

void note_out_of_room(const dos::Text& path, std::uint64_t free_bytes) {
  Kept& k = entry(path);
  k.for_room = true;
  k.free_then = free_bytes;
  ++k.tries;
  k.due = Clock::now() + room_wait(k.tries);
}

bool kept_for_room(const dos::Text& path) {
  const Kept* k = find(path);
  return k != nullptr && k->for_room;
}

bool waiting_for_room(const dos::Text& path, std::uint64_t free_bytes) {
  const Kept* k = find(path);
  return k != nullptr && k->for_room && free_bytes <= k->free_then && Clock::now() < k->due;
}

void forget_kept(const dos::Text& path) {
  std::erase_if(g_kept, [&](const Kept& k) { return k.path == path; });
}

}  // namespace korvane
