// folder_index.h: the names of one folder in the order in which they became
// ready to be taken.
//
// A FolderIndex keeps the valid 8.3 names of one folder that a DOS pattern
// name matches (search.h's matching), each with its place in the order: a
// number that only grows, so that a search can go on after a place however
// names come and go meanwhile. Whoever watches the folder tells it what
// happened to a name:
//   appeared()  a file was made or linked in under the name: a new name goes
//               to the end, a name already kept keeps its place;
//   ready()     a file was moved in under the name, or closed after writing:
//               it is ready anew and goes to the end;
//   gone()      the name was removed or moved away.
// rebuild() starts again from a listing of the folder (at start, after lost
// notices): the names ordered by the time of their last change (a write, or
// the rename that brought the file in), names in the order of their
// spelling within one moment. Memory: one small entry per name kept (about
// 130 bytes); names the pattern does not match cost nothing; take_most_kept()
// tells the high-water mark, for a caller that gives memory back after a
// backlog (memory.h). Nothing here raises.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/host_fs.h"

namespace dos {

class FolderIndex {
 public:
  explicit FolderIndex(std::string pattern_name = "*.*");
  FolderIndex(const FolderIndex&) = delete;
  FolderIndex& operator=(const FolderIndex&) = delete;

  // True for the names this index keeps.
  bool keeps(std::string_view name) const;
  // From now on keeps the names `pattern_name` matches; empty until told.
  void keep_only(std::string pattern_name);
  void appeared(std::string_view name);
  void ready(std::string_view name);
  void gone(std::string_view name);
  void clear();

  struct Listed {
    std::string name;
    host::Stamp changed;
  };
  // Starts again from these names (those it keeps), ordered as above.
  void rebuild(std::vector<Listed> names);
  // Starts again from a listing of `dir` (regular files, links followed
  // inside the drive); an empty index when the folder cannot be read.
  void rebuild_from(const host::Place& dir);
  // Brings the index in line with a listing of `dir`, for a folder whose
  // notices cannot be trusted: names no longer listed go, names new to it
  // are looked up and put at the end, in the order of their last changes;
  // the names it keeps already cost no status call.
  void update_from(const host::Place& dir);

  // The names from place `from` on, oldest first, with their places, until
  // `take` returns false.
  void each_from(std::uint32_t from, const std::function<bool(std::string_view name, std::uint32_t place)>& take) const;
  std::size_t size() const { return order_.size(); }
  // The most names kept at once since the last call (or since made), and
  // counting starts again from the names kept now.
  std::size_t take_most_kept();

 private:
  struct Kept {
    std::uint32_t place = 0;
    std::uint32_t listing = 0;  // the last listing that saw it
  };
  void put_last(std::string_view name);
  void put_last_in_order(std::vector<Listed> names);
  // Calls `take` for each kept name of a listing of `dir`; false when the
  // folder cannot be read.
  bool list(const host::Place& dir, const std::function<void(const host::Folder&, std::string_view)>& take) const;

  std::string pattern_;
  std::uint32_t next_ = 0;
  std::uint32_t listing_ = 0;
  std::size_t most_kept_ = 0;
  std::map<std::uint32_t, std::string> order_;
  // Views into the strings of order_'s nodes, which never move.
  std::unordered_map<std::string_view, Kept> place_of_;
};

}  // namespace dos
