// What korvane remembers of a request kept for want of room: it waits until
// there is more room than after its last try, or until its back-off has
// passed; a request carried out is forgotten; the last attempt's output is
// remembered per request.
#include "main/kept.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using korvane::forget_kept;
using korvane::kept_for_room;
using korvane::note_out_of_room;
using korvane::previous_output;
using korvane::remember_output;
using korvane::waiting_for_room;

TEST(Kept, ARequestKeptForRoomWaitsForMoreRoomOrItsBackOff) {
  const dos::Text a = "C:\\REQ\\LAN00001.REQ", b = "C:\\REQ\\LAN00002.REQ";
  EXPECT_FALSE(waiting_for_room(a, 0)) << "a request never kept is due";
  EXPECT_FALSE(kept_for_room(a));
  note_out_of_room(a, 1000);
  EXPECT_TRUE(kept_for_room(a));
  struct Row {
    std::uint64_t room;
    bool waits;
  };
  for (const Row& r : {Row{0, true}, Row{999, true}, Row{1000, true}, Row{1001, false}, Row{1u << 30, false}}) {
    SCOPED_TRACE(r.room);
    EXPECT_EQ(waiting_for_room(a, r.room), r.waits);
  }
  EXPECT_FALSE(waiting_for_room(b, 0)) << "another request is not held by this one's wait";
  // The first back-off is a couple of seconds: then it is due whatever the room.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (waiting_for_room(a, 0) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(waiting_for_room(a, 0)) << "the back-off never ends";
  note_out_of_room(a, 1000);
  EXPECT_TRUE(waiting_for_room(a, 1000)) << "a try that found no room again waits again";
  forget_kept(a);
  EXPECT_FALSE(waiting_for_room(a, 0)) << "a request carried out is forgotten";
}

TEST(Kept, TheLastAttemptsOutputIsRememberedPerRequest) {
  const dos::Text a = "C:\\REQ\\LAN00011.REQ", b = "C:\\REQ\\LAN00012.REQ";
  remember_output(a, {1, 2, 3});
  remember_output(b, {9});
  EXPECT_EQ(previous_output(a), (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(previous_output(b), (std::vector<std::uint64_t>{9}));
  forget_kept(a);
  EXPECT_TRUE(previous_output(a).empty());
  EXPECT_EQ(previous_output(b), (std::vector<std::uint64_t>{9}));
}

}  // namespace
