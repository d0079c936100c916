#include "platform/search.h"

#include <array>
#include <optional>
#include <unordered_set>

#include "platform/drives.h"
#include "platform/error.h"
#include "platform/host_dir.h"
#include "platform/names.h"

namespace dos {

namespace {

using Fields = std::array<char, 11>;  // name in 8, extension in 3, blank-padded

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// One field of a name or pattern: "*" turns the rest of the field into "?".
void fill_field(std::string_view part, char* field, std::size_t width) {
  std::size_t i = 0;
  for (; i < width && i < part.size(); ++i) {
    if (part[i] == '*') break;
    field[i] = upper(part[i]);
  }
  char rest = i < part.size() && part[i] == '*' ? '?' : ' ';
  for (; i < width; ++i) field[i] = rest;
}

Fields fields_of(std::string_view name) {
  Fields f;
  std::size_t dot = name.find('.');
  fill_field(name.substr(0, dot), f.data(), 8);
  fill_field(dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1), f.data() + 8, 3);
  return f;
}

bool fields_match(const Fields& pattern, const Fields& name) {
  for (std::size_t i = 0; i < pattern.size(); ++i)
    if (pattern[i] != '?' && pattern[i] != name[i]) return false;
  return true;
}

// The pattern made full and taken apart: the folder to list and the name.
struct Place {
  Text full;
  HostPath dir;
  Fields fields;
};

Place place_of(std::string_view pattern) {
  std::size_t zero = pattern.find('\0');
  if (zero != std::string_view::npos) pattern = pattern.substr(0, zero);
  Drives& d = drives();
  Place p;
  p.full = d.full_pattern(pattern);
  std::size_t slash = p.full.rfind('\\');
  Text dir = slash == 2 ? p.full.substr(0, 3) : p.full.substr(0, slash);
  p.dir = d.resolve(dir);
  if (!p.dir.is_directory) raise(err::kPathNotFound);
  p.fields = fields_of(std::string_view(p.full).substr(slash + 1));
  return p;
}

// Of host names that differ only in case, the DOS side sees one: the exact
// capitals when such a file exists (as a path resolves), else the first listed.
bool shadowed(const Place& p, std::string_view host_name) {
  Text caps = capitals(host_name);
  return caps != host_name && host::regular_file_named(p.dir.place, caps);
}

void put16(Text& area, std::size_t at, std::uint32_t v) {
  area[at] = static_cast<char>(v & 0xFF);
  area[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

void fill_area(Text& area, const Place& p, const host::DirFile& f) {
  if (area.size() < static_cast<std::size_t>(kFindBufferSize)) area.resize(kFindBufferSize, '\0');
  area[0] = static_cast<char>(p.full[0] - 'A' + 1);
  for (std::size_t i = 0; i < p.fields.size(); ++i) area[1 + i] = p.fields[i];
  area[12] = 0;
  put16(area, 13, f.place & 0xFFFF);
  put16(area, 15, f.place >> 16);
  for (std::size_t i = 17; i < 21; ++i) area[i] = 0;
  area[21] = static_cast<char>(0x20 | (f.read_only ? 0x01 : 0x00));
  put16(area, 22, f.dos_time);
  put16(area, 24, f.dos_date);
  const std::uint32_t size = f.size > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(f.size);
  put16(area, 26, size & 0xFFFF);
  put16(area, 28, size >> 16);
  Text name = capitals(f.name);
  for (std::size_t i = 0; i < name.size(); ++i) area[30 + i] = name[i];
  area[30 + name.size()] = '\0';
}

}  // namespace

bool dos_name_matches(std::string_view pattern_name, std::string_view name) {
  return fields_match(fields_of(pattern_name), fields_of(name));
}

namespace {

// Where the last search stopped: the folder, the place of the entry found
// and the host's cookie for going on after it, so that a search that goes
// on (find_next) does not read the folder from its start again.
struct Resume {
  host::Place dir;
  std::uint32_t place = 0;
  std::int64_t cookie = 0;
};
Resume& last_search() {
  static Resume r;
  return r;
}

// The folder whose searches of one pattern go through an order of its own.
struct Ordered {
  host::Place dir;
  Fields fields{};
  FolderOrder* order = nullptr;
};
Ordered& ordered() {
  static Ordered o;
  return o;
}

FolderOrder* order_for(const Place& p) {
  const Ordered& o = ordered();
  return o.order && o.dir == p.dir.place && o.fields == p.fields ? o.order : nullptr;
}

// The first match at or after the place `from` of `order`, into `area`: each
// name looked up as it comes, in the folder held open for the search.
bool find_in_order(const Place& p, const FolderOrder& order, Text& area, std::uint32_t from) {
  std::optional<host::Folder> folder = host::Folder::try_open(p.dir.place);
  if (!folder) return false;
  bool found = false;
  order.each_from(from, [&](std::string_view name, std::uint32_t place) {
    if (!is_dos_name(name) || !fields_match(p.fields, fields_of(name))) return true;
    const host::Status st = folder->entry_status(name);
    if (st.kind != host::Kind::kFile || shadowed(p, name)) return true;
    host::DirFile f;
    f.name = name;
    f.size = st.size;
    f.mtime = st.mtime.sec;
    host::pack_time(f.mtime, f.dos_time, f.dos_date);
    f.read_only = st.read_only;
    f.place = place;
    fill_area(area, p, f);
    found = true;
    return false;
  });
  return found;
}

// The first match at or after the place `from` of the listing, into `area`.
bool find_from(std::string_view pattern, Text& area, std::uint32_t from) {
  std::optional<Place> p;
  try {
    p = place_of(pattern);
    if (FolderOrder* order = order_for(*p); order && order->bring_up_to_date(from == 0))
      return find_in_order(*p, *order, area, from);
  } catch (const DosError&) {
    return false;  // a bad pattern or a missing folder finds nothing, and says nothing
  }
  auto wanted = [&](std::string_view name) { return fields_match(p->fields, fields_of(name)); };
  Resume& last = last_search();
  const std::int64_t cookie = from > 0 && last.dir == p->dir.place && last.place + 1 == from ? last.cookie : 0;
  bool found = false;
  host::list_files(p->dir.place, wanted, [&](const host::DirFile& f) {
    if (f.place < from || shadowed(*p, f.name)) return true;
    fill_area(area, *p, f);
    last = Resume{p->dir.place, f.place, f.next_cookie};
    found = true;
    return false;
  }, from, cookie);
  return found;
}

}  // namespace

void order_searches(const host::Place& dir, std::string_view pattern_name, FolderOrder* order) {
  if (order) {
    ordered() = Ordered{dir, fields_of(pattern_name), order};
  } else if (ordered().dir == dir) {
    ordered() = Ordered{};
  }
}

void find_first(std::string_view pattern, Text& area) { find_from(pattern, area, 0); }

bool find_next(std::string_view pattern, Text& area) {
  if (area.size() < static_cast<std::size_t>(kFindBufferSize) || area[30] == '\0') return false;
  const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(area[i])); };
  const std::uint32_t place = byte(13) | (byte(14) << 8) | (byte(15) << 16) | (byte(16) << 24);
  if (place == 0xFFFFFFFFu) return false;
  return find_from(pattern, area, place + 1);
}


void find_each(std::string_view pattern, const std::function<bool(const FoundFile& file)>& take) {
  const Place p = place_of(pattern);
  // A name in capitals is one of its kind; of names in other capitals the
  // first counts, unless the capitals themselves are there.
  std::unordered_set<Text> seen;
  auto offer = [&](std::string_view host_name, std::uint64_t size, std::int64_t mtime, bool read_only) {
    Text name = capitals(host_name);
    if (name != host_name) {
      if (seen.count(name) || shadowed(p, host_name)) return true;
      seen.insert(name);
    }
    return take(FoundFile{name, p.dir.place.child(host_name), size, mtime, read_only});
  };
  if (FolderOrder* order = order_for(p); order && order->bring_up_to_date(false)) {
    std::optional<host::Folder> folder = host::Folder::try_open(p.dir.place);
    if (!folder) return;
    order->each_from(0, [&](std::string_view name, std::uint32_t) {
      if (!is_dos_name(name) || !fields_match(p.fields, fields_of(name))) return true;
      const host::Status st = folder->entry_status(name);
      return st.kind != host::Kind::kFile || offer(name, st.size, st.mtime.sec, st.read_only);
    });
    return;
  }
  auto wanted = [&](std::string_view name) { return fields_match(p.fields, fields_of(name)); };
  host::list_files(p.dir.place, wanted,
                   [&](const host::DirFile& f) { return offer(f.name, f.size, f.mtime, f.read_only); });
}

std::vector<FoundFile> find_all(std::string_view pattern) {
  std::vector<FoundFile> found;
  find_each(pattern, [&](const FoundFile& f) {
    found.push_back(f);
    return true;
  });
  return found;
}

}  // namespace dos
