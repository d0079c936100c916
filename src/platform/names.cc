#include "platform/names.h"

namespace dos {

namespace {

// Characters that no name on the disk holds (the path's own and wildcards).
constexpr std::string_view kBadInName = "\"*+,/:;<=>?[\\]|";

}  // namespace

bool is_dos_name(std::string_view name) {
  if (name.empty() || name.front() == ' ') return false;
  std::size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  if (base.empty() || base.size() > 8 || base.back() == ' ') return false;
  if (dot != std::string_view::npos) {
    std::string_view ext = name.substr(dot + 1);
    if (ext.empty() || ext.size() > 3 || ext.back() == ' ' || ext.find('.') != std::string_view::npos) return false;
  }
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 32) return false;
    if (c != '.' && kBadInName.find(c) != std::string_view::npos) return false;
  }
  return true;
}

}  // namespace dos
