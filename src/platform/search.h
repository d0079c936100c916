// search.h: the DOS file search into a 128-byte search area.
//
// find_first() looks in the directory of `pattern` (a DOS path whose name may
// hold ? and *, optionally ended by a zero byte) for the first ordinary file,
// in the host's directory order, whose valid 8.3 name matches; it fills
// `area` (kFindBufferSize bytes) in the DOS layout: attribute at offset 21,
// packed time 22, date 24, size 26 (32-bit little-endian), NAME.EXT in capitals
// with a zero byte at 30. When nothing matches, `area` is left untouched.
// Never raises: a missing or unreadable directory is "no match".
//
// Matching follows DOS: name and extension are compared as fields of 8 and 3
// characters without regard to case; "?" matches any one character, or none
// at the end of the field; "*" matches the rest of its field ("*" alone
// therefore finds only names without extension, "*.*" finds all). Ordinary
// files are regular files (a link only when it leads to a regular file inside
// the same drive); two host names that differ only in case count once, as the
// one a path resolves to.
//
// The area, beyond the table: offset 0 the drive (1 for A:), 1..11 the pattern
// as 8+3 characters, 12 the attribute mask (0), 13..16 the entry's place in
// the directory (32 bits, little-endian; find_next() goes on from it), 17..20 zero. Attribute: 0x20 (archive), plus 0x01 when the
// file has no write permission. Size: files of 4 GiB or more read 0xFFFFFFFF.
// Time and date are the local time of the last change, packed as DOS packs
// them (before 1980: 1 January 1980, 00:00:00).
//
// The order of a search is the host's directory order, unless the folder has
// a FolderOrder for the search's pattern (order_searches() below): then the
// search goes through the names that order gives, in its order, each looked
// up as it comes (the area's place is then the name's place in that order),
// and no listing of the folder is read.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "platform/host_fs.h"
#include "platform/text.h"

namespace dos {

inline constexpr int kFindBufferSize = 128;

void find_first(std::string_view pattern, Text& area);

// Goes on with the search of `pattern` that filled `area` (find_first() or an
// earlier find_next() of the same pattern): the next matching ordinary file
// after the entry `area` holds, in the host's directory order, is written
// into `area` in the same layout, and true returned. When there is none,
// `area` is left untouched and false is returned. Never raises. As on DOS,
// the search goes on by the entry's place: an entry made or removed meanwhile
// before that place may make it see one entry again or pass one over. Going
// on right after the last entry found, it reads on from the host's own
// position there, so a pass through a folder costs one listing of it.
bool find_next(std::string_view pattern, Text& area);

struct FoundFile {
  Text name;                        // NAME.EXT in capitals
  host::Place place;                // the host file (a link inside the drive as listed)
  std::uint64_t size = 0;
  std::int64_t mtime = 0;           // seconds since 1970, the time of last change
  bool read_only = false;           // no write permission
};

// Every match, in the host's directory order (or the folder's own order, see
// order_searches). Raises 52, 64, 68, 71 for the pattern as drives.h makes it
// full, 76 when its directory does not exist; an unreadable directory has no
// matches.
std::vector<FoundFile> find_all(std::string_view pattern);
// The same matches handed to `take` one at a time, without a list, until
// `take` returns false; through the folder's own order where it has one, so
// that no listing is read. Raises as find_all().
void find_each(std::string_view pattern, const std::function<bool(const FoundFile& file)>& take);

// The names of one folder, in the order its searches are to give them, kept
// by whoever watches the folder (watch.h).
class FolderOrder {
 public:
  virtual ~FolderOrder() = default;
  // Brings the order up to date for a search; `new_pass`: the search starts
  // from the first name. False when there is no order to give now: the
  // search then lists the folder.
  virtual bool bring_up_to_date(bool new_pass) = 0;
  // The names from place `from` on, in order, until `take` returns false.
  virtual void each_from(std::uint32_t from,
                         const std::function<bool(std::string_view name, std::uint32_t place)>& take) const = 0;
};

// From now on the searches of the pattern name `pattern_name` (no path) in
// the folder `dir` go through `order`; one folder at a time, and nullptr
// gives that folder back to the host's order. The order must hold every
// matching name of the folder; a name it holds that is gone is passed over.
void order_searches(const host::Place& dir, std::string_view pattern_name, FolderOrder* order);

// True when the 8.3 name matches the DOS pattern name (no path), as above.
bool dos_name_matches(std::string_view pattern_name, std::string_view name);

}  // namespace dos
