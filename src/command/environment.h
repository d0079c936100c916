// environment.h: the DOS environment that batches see.
//
// korvane-cmd keeps its own table of DOS variables, made once at start from
// the host's environment with three names only:
//   COMSPEC  the host's value when it names a DOS path (C:\...), else C:\COMMAND.COM
//   PATH     the host's value when each of its entries names a DOS path, else none
//   PROMPT   the host's value, else $P$G
// Nothing else of the host's environment is in it: neither korvane's wiring
// (every KORVANE_* variable, the drive folders among them) nor the host's own
// variables. SET lists this table and changes only it; %NAME% and COPYCMD are
// looked up in it. The host environment, where the wiring stays, is never
// changed by a batch. Names are kept in capitals, in the order first set; the
// table holds at most kEnvironmentSize bytes of NAME=value.
#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/text.h"

namespace cmd {

using dos::Text;

inline constexpr std::size_t kEnvironmentSize = 32768;

class DosEnvironment {
 public:
  // The start table from a host lookup (getenv in the program).
  static DosEnvironment from_host(const std::function<const char*(const char*)>& host_value);

  std::optional<Text> value(std::string_view name) const;  // any case
  // Sets (an empty value removes) NAME; false when the table would outgrow
  // its size ("Out of environment space"), which leaves it as it was.
  bool set(std::string_view name, std::string_view value);
  // Every variable as NAME=value, in order.
  std::vector<Text> listing() const;

 private:
  std::vector<std::pair<Text, Text>> vars_;
};

// The table of this run, made from the host environment on first use.
DosEnvironment& dos_environment();

}  // namespace cmd
