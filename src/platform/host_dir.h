// host_dir.h: listing a host folder for the DOS file search.
//
// list_files() goes through `dir` in the host's own order, asks `wanted` about
// each valid 8.3 name, and hands `take` each wanted regular file (a link only
// when it leads to a regular file inside `root`), until `take` returns false.
// Only wanted names cost a file status call. Never raises. The Linux side is
// posix/host_dir.cc.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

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

enum class Listing { kDone, kMissing, kUnreadable };

// Entries before the place `from` (counted as DirFile::place counts) are
// passed over without a question or a file status call. With a `cookie`
// (the next_cookie of an entry that an earlier listing of the same folder
// handed out, at place from - 1), the listing goes on right after that entry,
// its places counted on from `from`, without reading the entries before it.
Listing list_files(const std::filesystem::path& dir, const std::filesystem::path& root,
                   const std::function<bool(std::string_view name)>& wanted,
                   const std::function<bool(const DirFile& file)>& take, std::uint32_t from = 0,
                   std::int64_t cookie = 0);

// Hands `take` every name of `dir` but "." and "..", in the host's order,
// until it returns false. A folder that cannot be read has no names.
void each_name(const std::filesystem::path& dir, const std::function<bool(std::string_view name)>& take);

// True when a regular file (links followed inside root) of exactly this name exists.
bool regular_file_named(const std::filesystem::path& dir, const std::filesystem::path& root, std::string_view name);

}  // namespace dos::host
