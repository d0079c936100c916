#include "platform/folder_index.h"

#include <algorithm>
#include <optional>
#include <tuple>

#include "platform/error.h"
#include "platform/names.h"
#include "platform/search.h"

namespace dos {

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
    place_of_.emplace(at->second, at->first);
    return;
  }
  auto node = order_.extract(known->second);
  node.key() = next_++;
  known->second = node.key();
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
  const std::uint32_t place = known->second;
  place_of_.erase(known);  // before the string it views goes
  order_.erase(place);
}

void FolderIndex::clear() {
  place_of_.clear();
  order_.clear();
}

void FolderIndex::rebuild(std::vector<Listed> names) {
  clear();
  std::erase_if(names, [&](const Listed& l) { return !keeps(l.name); });
  std::sort(names.begin(), names.end(), [](const Listed& a, const Listed& b) {
    return std::tie(a.changed.sec, a.changed.nsec, a.name) < std::tie(b.changed.sec, b.changed.nsec, b.name);
  });
  for (const Listed& l : names) put_last(l.name);
}

void FolderIndex::rebuild_from(const host::Place& dir) {
  std::vector<Listed> names;
  try {
    std::optional<host::Folder> folder = host::Folder::try_open(dir);
    if (folder) {
      folder->each([&](const host::Entry& e) {
        if (!keeps(e.name)) return true;
        const host::Status st = folder->entry_status(e.name);
        if (st.kind == host::Kind::kFile) names.push_back(Listed{std::string(e.name), st.ctime});
        return true;
      });
    }
  } catch (const DosError&) {
    names.clear();  // a drive that is not there has no names
  }
  rebuild(std::move(names));
}

void FolderIndex::each_from(std::uint32_t from,
                            const std::function<bool(std::string_view name, std::uint32_t place)>& take) const {
  for (auto at = order_.lower_bound(from); at != order_.end(); ++at) {
    if (!take(at->second, at->first)) return;
  }
}

}  // namespace dos
