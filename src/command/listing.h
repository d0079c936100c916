// listing.h: the files a DOS name or wildcard pattern stands for.
//
// list_matching() finds, in the host's own order, the entries of the
// directory of `pattern` whose valid 8.3 name matches its name part by DOS
// rules. Ordinary files come from the file search (platform/search.h
// find_all), folders from a listing of our own with the same matching. Host
// names that are no 8.3 name, among them our own temporary files, and links
// leading out of the drive are never listed.
//
// Raises: 52, 64, 68, 76 from the path (shell.h); 76 when the folder is
// missing or is no folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "command/shell.h"

namespace cmd {

struct Entry {
  Text name;              // as DOS shows it: NAME.EXT in capitals
  dos::host::Place host;  // the host file
  bool is_directory = false;
};

struct Listing {
  Text dos_directory;               // "D:\FILES\" (always ends in \)
  dos::host::Place host_directory;  // the host folder
  std::vector<Entry> entries;       // in the host's order
};

enum class Kinds { kFiles, kDirectories, kBoth };

Listing list_matching(const Shell& shell, std::string_view pattern, Kinds kinds = Kinds::kFiles);

// What is at a place now; a drive that went away reads as nothing there (the
// operation that follows then says why).
dos::host::Status status_at(const dos::host::Place& p);

// The host spellings of DOS names in one folder, for finding a destination's
// existing host spelling (an entry of any kind, visible to the DOS side or
// not, counts: a copy replaces it rather than making a second host name for
// one DOS name). Nothing is read when the index is made. Each name is looked
// up on its own (host_fs.h find_spelling: a probe of its spellings, whatever
// the folder's size) until the lookups so far and the next would cost more
// than one listing of the folder; then the folder is listed once and the
// listing answers from there on. So a command that looks up a few names pays
// for a few names, and one that looks up thousands pays about one listing,
// never more than twice the cheaper way. Names the command made itself are
// recorded and answered without asking the host again.
class FolderIndex {
 public:
  explicit FolderIndex(const dos::host::Place& folder);
  // The host place of DOS `name` (in capitals) in the folder: the existing
  // entry when one matches without regard to case, else the name as given.
  dos::host::Place host_of(std::string_view name);
  bool has(std::string_view name);
  // Records a name made in the folder since the index was made.
  void add(std::string_view host_name);

 private:
  // The host spelling of `name`, empty when none.
  const std::string& spelling(std::string_view name);
  void list_all();

  dos::host::Place folder_;
  bool listed_ = false;
  std::uint64_t spent_ = 0;         // lookups so far, in the host layer's cost units
  std::uint64_t listing_cost_ = 0;  // what one listing would cost; known on first use
  // Capitals to the host's spelling (empty: known not to be there): the exact
  // capitals when the host has them, else the first spelling listed.
  std::unordered_map<Text, std::string> names_;
};

}  // namespace cmd
