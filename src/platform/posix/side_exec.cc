// korvane and korvane-cmd without the SMB side hand a run with SMB drives
// over to the program that has it (platform/smb.h).
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/remote.h"
#include "platform/smb.h"

namespace dos::host {

namespace {

bool environment_maps_remote_drive() {
  for (char l = 'A'; l <= 'Z'; ++l) {
    const std::string var = std::string("KORVANE_DRIVE_") + l;
    const char* value = std::getenv(var.c_str());
    if (value != nullptr && is_remote_folder(value)) return true;
  }
  return false;
}

}  // namespace

void run_smb_side_if_needed(char** argv, const char* program) {
  if (!environment_maps_remote_drive()) return;
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return;
  const std::string other = (self.parent_path() / program).string();
  // Our descriptors (the hand-over socket of a run held in reserve among
  // them) are kept across the exec; only the program changes.
  ::execv(other.c_str(), argv);
}

}  // namespace dos::host
