/*
 * Lists the regular files of a folder with the size, time and read-only state the DOS side needs,
 * and tells whether a name is a regular file. list_files walks a Folder, drops entries by name
 * before paying for a status call, and passes the rest to take, whose false ends the walk.
 */
#include "platform/host_dir.h"

#include <time.h>

#include <optional>

#include "platform/names.h"

namespace dos::host {

// Packs local time into the two 16-bit DOS words, clamping to 1980-01-01 or 2107-12-31 23:59:58
// outside their range. 2024-03-15 13:45:30 gives date 44<<9 | 3<<5 | 15 = 22639 and time 13<<11 |
// 45<<5 | 15 = 28079.
void pack_time(std::int64_t t, std::uint16_t& dos_time, std::uint16_t& dos_date) {
  time_t tt = static_cast<time_t>(t);
  struct tm lt {};
  if (!localtime_r(&tt, &lt) || lt.tm_year < 80) {
    dos_time = 0;
    dos_date = (1 << 5) | 1;
    return;
  }
  if (lt.tm_year > 207) {
    dos_time = static_cast<std::uint16_t>((23 << 11) | (59 << 5) | 29);
    dos_date = static_cast<std::uint16_t>((127 << 9) | (12 << 5) | 31);
    return;
  }
  dos_time = static_cast<std::uint16_t>((lt.tm_hour << 11) | (lt.tm_min << 5) | (lt.tm_sec / 2));
  dos_date = static_cast<std::uint16_t>(((lt.tm_year - 80) << 9) | ((lt.tm_mon + 1) << 5) | lt.tm_mday);
}

Listing list_files(const Place& dir, const std::function<bool(std::string_view name)>& wanted,
                   const std::function<bool(const DirFile& file)>& take, std::uint32_t from,
                   std::int64_t cookie) {
  std::optional<Folder> folder = Folder::try_open(dir);
  if (!folder) return Listing::kMissing;
  folder->each([&](const Entry& e) {
    // When the cookie cannot be sought to, each() starts again from place 0, so entries already
    // handed out must be passed over here.
    if (e.place < from) return true;
    if (!is_dos_name(e.name) || !wanted(e.name)) return true;
    const Status st = folder->entry_status(e.name);
    if (st.kind != Kind::kFile) return true;
    DirFile f;
    f.name = e.name;
    f.size = st.size;
    f.mtime = st.mtime.sec;
    pack_time(f.mtime, f.dos_time, f.dos_date);
    f.read_only = st.read_only;
    f.place = e.place;
    f.next_cookie = e.next_cookie;
    return take(f);
  }, from, cookie);
  return Listing::kDone;
}

bool regular_file_named(const Place& dir, std::string_view name) { return status_of(dir.child(name)).kind == Kind::kFile; }

}  // namespace dos::host
