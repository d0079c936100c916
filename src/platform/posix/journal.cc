#include "platform/posix/journal.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace dos::posix {

namespace {

// A decimal number that takes all of `digits`; false for anything else.
bool whole_number(std::string_view digits, unsigned long long& out) {
  if (digits.empty() || digits.size() > 20 || digits.find_first_not_of("0123456789") != std::string_view::npos)
    return false;
  out = std::strtoull(std::string(digits).c_str(), nullptr, 10);
  return true;
}

}  // namespace

bool is_journal_stream(int fd, const char* journal_stream) {
  if (journal_stream == nullptr) return false;
  const std::string_view value = journal_stream;
  const std::size_t colon = value.find(':');
  unsigned long long device = 0, inode = 0;
  if (colon == std::string_view::npos || !whole_number(value.substr(0, colon), device) ||
      !whole_number(value.substr(colon + 1), inode))
    return false;
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  return static_cast<unsigned long long>(st.st_dev) == device && static_cast<unsigned long long>(st.st_ino) == inode;
}

}  // namespace dos::posix
