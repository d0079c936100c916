// host_dir.h: listing a folder of a drive for the DOS file search.
//
// list_files() goes through the folder `dir` in the host's own order, asks
// `wanted` about each valid 8.3 name, and hands `take` each wanted regular
// file (a link only when it leads to a regular file inside the drive), until
// `take` returns false. Only wanted names cost a status call. Never raises.
// Built on the host-file layer (host_fs.h); the packing of times is the
// Linux side's, posix/host_dir.cc.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/host_fs.h"

namespace dos::host {

struct DirFile {
  std::string_view name;  // as the host spells it; valid for the call only
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  std::uint16_t dos_time = 0;  // packed as DOS packs it, local time
  std::uint16_t dos_date = 0;
  bool read_only = false;
  std::uint32_t place = 0;  // how many entries came before it
  std::int64_t next_cookie = 0;  // where a listing goes on after it (see list_files)
};

enum class Listing { kDone, kMissing };

// Entries before the place `from` (counted as DirFile::place counts) are
// passed over without a question or a file status call. With a `cookie`
// (the next_cookie of an entry that an earlier listing of the same folder
// handed out, at place from - 1), the listing goes on right after that entry,
// its places counted on from `from`, without reading the entries before it.
Listing list_files(const Place& dir, const std::function<bool(std::string_view name)>& wanted,
                   const std::function<bool(const DirFile& file)>& take, std::uint32_t from = 0,
                   std::int64_t cookie = 0);

// True when a regular file (links followed inside the drive) of exactly this name exists.
bool regular_file_named(const Place& dir, std::string_view name);

// DOS's packed time and date of a time of last change (local time); dates
// outside 1980..2107 are held at the nearest end of that range.
void pack_time(std::int64_t t, std::uint16_t& dos_time, std::uint16_t& dos_date);

}  // namespace dos::host
