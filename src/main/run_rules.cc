// The rules of the runs korvane starts, handed to its interpreter.
#include <string>

#include "main/korvane.h"
#include "main/trap.h"
#include "platform/drives.h"
#include "platform/process.h"

namespace korvane {

using namespace dos;

namespace {

// The full DOS name of `name`, as the interpreter will resolve it; empty when
// it cannot be made (then it protects nothing more than the drive rule does).
std::string full_name(std::string_view name) {
  std::string out;
  step([&] { out = drives().full_pattern(name); });
  return out;
}

}  // namespace

void hand_rules_to_interpreter() {
  set_interpreter_variable("KORVANE_WRITABLE", std::string(RequestDrive.substr(0, 1)));
  std::string protect;
  for (const std::string& p : {full_name("KORVANE.CFG"), LogFile.empty() ? std::string() : full_name(LogFile),
                               full_name(RequestDir + "LAN?????.REQ"), full_name(RequestDir + "LAN?????.BAT")}) {
    if (p.empty()) continue;
    if (!protect.empty()) protect += ';';
    protect += p;
  }
  set_interpreter_variable("KORVANE_PROTECT", protect);
}

}  // namespace korvane
