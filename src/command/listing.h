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

// The entries of a host folder by their DOS name (capitals), for finding a
// destination's existing host spelling without a lookup per file.
class FolderIndex {
 public:
  explicit FolderIndex(const dos::host::Place& folder);
  // The host place of DOS `name` (in capitals) in the folder: the existing
  // entry when one matches without regard to case, else the name as given.
  dos::host::Place host_of(std::string_view name) const;
  bool has(std::string_view name) const;
  // Records a name made in the folder since the index was read.
  void add(std::string_view host_name);

 private:
  dos::host::Place folder_;
  // Capitals to the host's spelling: the exact capitals when the host has
  // them, else the first spelling listed (as a path resolves).
  std::unordered_map<Text, std::string> names_;
};

}  // namespace cmd
