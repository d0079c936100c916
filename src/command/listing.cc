#include "command/listing.h"

#include "command/parser.h"
#include "platform/error.h"
#include "platform/search.h"

namespace cmd {

namespace {

using dos::host::Kind;

bool wanted(Kind kind, Kinds kinds) {
  switch (kinds) {
    case Kinds::kFiles: return kind == Kind::kFile;
    case Kinds::kDirectories: return kind == Kind::kFolder;
    case Kinds::kBoth: return kind == Kind::kFile || kind == Kind::kFolder;
  }
  return false;
}

}  // namespace

Listing list_matching(const Shell& shell, std::string_view pattern, Kinds kinds) {
  const std::string_view name = name_part(pattern);
  Text dir_name(directory_part(pattern));
  if (dir_name.empty()) dir_name.push_back('.');
  const Located where = shell.locate(dir_name);
  if (!where.is_directory) dos::raise(dos::err::kPathNotFound);
  Listing out;
  out.dos_directory = where.dos;
  if (out.dos_directory.back() != '\\') out.dos_directory += '\\';
  out.host_directory = where.host;
  if (name.empty()) return out;  // "D:\FILES\" names the folder, no file in it
  if (kinds == Kinds::kFiles) {
    // Ordinary files are the file search's, so every command sees what it sees.
    for (dos::FoundFile& f : dos::find_all(out.dos_directory + Text(name)))
      out.entries.push_back({std::move(f.name), std::move(f.place), false});
    return out;
  }
  const dos::host::Folder folder = dos::host::Folder::open(where.host);
  folder.each([&](const dos::host::Entry& e) {
    if (!dos::is_dos_name(e.name) || !dos::dos_name_matches(name, e.name)) return true;
    const Kind kind = folder.entry_status(e.name).kind;
    if (wanted(kind, kinds)) out.entries.push_back({upper(e.name), where.host.child(e.name), kind == Kind::kFolder});
    return true;
  });
  return out;
}

dos::host::Status status_at(const dos::host::Place& p) {
  try {
    return dos::host::status_of(p);
  } catch (const dos::DosError&) {
    return dos::host::Status{};
  }
}

FolderIndex::FolderIndex(const dos::host::Place& folder) : folder_(folder) {}

dos::host::Place FolderIndex::host_of(std::string_view name) {
  const std::string& s = spelling(name);
  return folder_.child(s.empty() ? name : std::string_view(s));
}

bool FolderIndex::has(std::string_view name) { return !spelling(name).empty(); }

const std::string& FolderIndex::spelling(std::string_view name) {
  Text key = upper(name);
  if (auto it = names_.find(key); it != names_.end() || listed_) {
    static const std::string kNone;
    return it == names_.end() ? kNone : it->second;
  }
  // A name costs its exact spelling and its case twins; once that would take
  // the lookups past one listing, the listing is cheaper from here on.
  if (spent_ == 0) listing_cost_ = dos::host::folder_listing_cost(folder_);
  const std::uint64_t cost = 1 + dos::host::twin_probe_cost(key);
  if (spent_ + cost > listing_cost_) {
    list_all();
    return spelling(name);
  }
  spent_ += cost;
  std::optional<std::string> found = dos::host::find_spelling(folder_, key);
  return names_.emplace(std::move(key), found ? std::move(*found) : std::string()).first->second;
}

void FolderIndex::list_all() {
  listed_ = true;
  // What was learnt name by name is as current as a listing; names made
  // since are kept by add() either way.
  std::unordered_map<Text, std::string> known = std::move(names_);
  names_.clear();
  const std::optional<dos::host::Folder> f = dos::host::Folder::try_open(folder_);
  if (f) {
    f->each([&](const dos::host::Entry& e) {
      if (dos::is_dos_name(e.name)) add(e.name);
      return true;
    });
  }
  for (auto& [key, host] : known)
    if (!host.empty()) names_.try_emplace(key, std::move(host));
}

void FolderIndex::add(std::string_view host_name) {
  Text key = upper(host_name);
  const bool exact = key == host_name;
  auto [it, added] = names_.try_emplace(std::move(key), host_name);
  if (!added && (exact || it->second.empty())) it->second = std::string(host_name);
}

}  // namespace cmd
