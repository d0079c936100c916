// dir_order.h: which entries DIR shows and in what order (/A and /O).
//
// Pure: works on the names, kinds and statuses of entries already listed,
// so that each rule can be tested on its own.
//
// Attributes (/A): every DOS entry has some of D (a folder), R (read-only:
// no write bits), A (ready for archiving: every file, as the file search
// reports it) and never H or S (the host has no hidden or system files).
// parse_attributes() reads the letters after /A (an optional colon, then
// letters of DRHSA, each optionally after a - meaning "not"); /A alone
// shows everything. An entry is shown when it has every attribute asked for
// and none of those asked against.
//
// Order (/O): parse_order() reads the letters after /O (an optional colon,
// then letters of NSEDG, each optionally after a - for the reverse); /O alone
// is GN. N is by name, then extension; E by extension; S by size (folders
// count 0); D by date and time of last change as DOS stores it (to the two
// seconds); G folders before files. Keys apply in the order given; entries
// equal under every key keep the directory's own order.
//
// dot_entry_matches() says whether a pattern takes in "." or "..": DOS
// compares them as it stores them, in blank-filled fields of 8 and 3, where
// ? matches any character or a blank and * fills the rest of its field.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "platform/host_fs.h"
#include "platform/text.h"

namespace cmd {

using dos::Text;

// One entry DIR may show.
struct DirEntry {
  Text name;  // NAME.EXT, ".", ".."
  bool is_directory = false;
  dos::host::Status status;
};

struct AttributeTest {
  char letter;   // D, R, H, S or A
  bool wanted;   // false after a -
};

struct SortKey {
  char letter;   // N, S, E, D or G
  bool reverse;  // after a -
};

// nullopt for a letter that is none of the above.
std::optional<std::vector<AttributeTest>> parse_attributes(std::string_view letters);
std::optional<std::vector<SortKey>> parse_order(std::string_view letters);

bool has_attributes(const DirEntry& e, const std::vector<AttributeTest>& tests);

// Sorts `entries` by `keys`, keeping the directory's order among equals.
void sort_entries(std::vector<DirEntry>& entries, const std::vector<SortKey>& keys);

// Whether DIR's name pattern (the name part, "*.*" and the like) takes in
// `dots` ("." or "..").
bool dot_entry_matches(std::string_view pattern, std::string_view dots);

}  // namespace cmd
