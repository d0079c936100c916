#include "platform/folder_index.h"

#include <algorithm>
#include <optional>
#include <tuple>
#include <utility>

#include "platform/error.h"
#include "platform/names.h"
#include "platform/search.h"

namespace dos {

namespace {

// The entry's last change, when it is a regular file (links followed inside the drive).
std::optional<host::Stamp> changed_file(const host::Folder& folder, std::string_view name) {
  const host::Status st = folder.entry_status(name);
  if (st.kind != host::Kind::kFile) return std::nullopt;
  return st.ctime;
}

}  // namespace

FolderIndex::FolderIndex(std::string pattern_name) : pattern_(std::move(pattern_name)) {}

bool FolderIndex::keeps(std::string_view name) const { return is_dos_name(name) && dos_name_matches(pattern_, name); }

void FolderIndex::keep_only(std::string pattern_name) {
  clear();
  pattern_ = std::move(pattern_name);
}

// The name at the end of the order, whether it was kept already or not.
void FolderIndex::put_last(std::string_view name) {
  const auto known = place_of_.find(name);
  if (known == place_of_.end()) {
    const auto [at, made] = order_.emplace(next_++, std::string(name));
    place_of_.emplace(at->second, Kept{at->first, listing_});
    most_kept_ = std::max(most_kept_, order_.size());
    return;
  }
  auto node = order_.extract(known->second.place);
  node.key() = next_++;
  known->second.place = node.key();
  order_.insert(std::move(node));
}

void FolderIndex::appeared(std::string_view name) {
  if (keeps(name) && !place_of_.count(name)) put_last(name);
}

void FolderIndex::ready(std::string_view name) {
  if (keeps(name)) put_last(name);
}

void FolderIndex::gone(std::string_view name) {
  const auto known = place_of_.find(name);
  if (known == place_of_.end()) return;
  const std::uint32_t place = known->second.place;
  place_of_.erase(known);  // before the string it views goes
  order_.erase(place);
}

void FolderIndex::clear() {
  place_of_.clear();
  order_.clear();
}

// Oldest change first; within one moment, by name.
void FolderIndex::put_last_in_order(std::vector<Listed> names) {
  std::erase_if(names, [&](const Listed& l) { return !keeps(l.name); });
  std::sort(names.begin(), names.end(), [](const Listed& a, const Listed& b) {
    return std::tie(a.changed.sec, a.changed.nsec, a.name) < std::tie(b.changed.sec, b.changed.nsec, b.name);
  });
  for (const Listed& l : names) put_last(l.name);
}

void FolderIndex::rebuild(std::vector<Listed> names) {
  clear();
  put_last_in_order(std::move(names));
}

bool FolderIndex::list(const host::Place& dir,
                       const std::function<void(const host::Folder&, std::string_view)>& take) const {
  try {
    std::optional<host::Folder> folder = host::Folder::try_open(dir);
    if (!folder) return false;
    folder->each([&](const host::Entry& e) {
      if (keeps(e.name)) take(*folder, e.name);
      return true;
    });
    return true;
  } catch (const DosError&) {
    return false;  // a drive that is not there has no names
  }
}

void FolderIndex::rebuild_from(const host::Place& dir) {
  std::vector<Listed> names;
  list(dir, [&](const host::Folder& folder, std::string_view name) {
    if (const auto changed = changed_file(folder, name)) names.push_back(Listed{std::string(name), *changed});
  });
  rebuild(std::move(names));
}

void FolderIndex::update_from(const host::Place& dir) {
  const std::uint32_t listing = ++listing_;
  std::vector<Listed> fresh;
  list(dir, [&](const host::Folder& folder, std::string_view name) {
    if (const auto known = place_of_.find(name); known != place_of_.end()) {
      known->second.listing = listing;
    } else if (const auto changed = changed_file(folder, name)) {
      fresh.push_back(Listed{std::string(name), *changed});
    }
  });
  std::vector<std::string> gone_names;
  for (const auto& [name, kept] : place_of_) {
    if (kept.listing != listing) gone_names.emplace_back(name);
  }
  for (const std::string& name : gone_names) gone(name);
  put_last_in_order(std::move(fresh));
}

std::size_t FolderIndex::take_most_kept() {
  return std::exchange(most_kept_, order_.size());
}

void FolderIndex::each_from(std::uint32_t from,
                            const std::function<bool(std::string_view name, std::uint32_t place)>& take) const {
  for (auto at = order_.lower_bound(from); at != order_.end(); ++at) {
    if (!take(at->second, at->first)) return;
  }
}

}  // namespace dos
