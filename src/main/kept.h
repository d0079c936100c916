// kept.h: what korvane remembers of the requests it keeps for a later round.
//
// A request kept (its batch not written or not run, a disk full) is tried
// again later; for each such request, by its path, this remembers what its
// last attempt printed (a digest per line, so that an attempt that only
// repeats it records nothing) and, when a disk was full, when it is due
// again: once the free space of the request folder's file system has grown
// since its last try, or once a back-off that doubles with each try (2 s,
// 4 s, ... up to kLongestRoomWait) has passed. Until then the poll passes the
// request over: a try that fills the disk to its last byte for as long as it
// runs is not repeated every second, and the failure is recorded once.
// The record of a request goes when it is carried out (forget_kept); at most
// kReportsKept requests are remembered, the oldest dropped first. Nothing
// here raises.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "platform/text.h"

namespace korvane {

inline constexpr std::chrono::seconds kLongestRoomWait{300};

// The digests of the lines the last attempt of `path` printed (empty when
// none is remembered).
std::vector<std::uint64_t> previous_output(const dos::Text& path);
void remember_output(const dos::Text& path, std::vector<std::uint64_t> digests);

// `path` was kept because a disk was full; `free_bytes` is the room there is
// now, after the try.
void note_out_of_room(const dos::Text& path, std::uint64_t free_bytes);
// True when `path` was kept for want of room (and not carried out since).
bool kept_for_room(const dos::Text& path);
// True while `path` was kept for want of room and is not due again, with
// `free_bytes` of room now.
bool waiting_for_room(const dos::Text& path, std::uint64_t free_bytes);

// `path` was carried out: nothing of it is remembered any more.
void forget_kept(const dos::Text& path);

}  // namespace korvane
