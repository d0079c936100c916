#include "command/messages.h"

#include <optional>
#include <string>

#include "platform/error.h"
#include "platform/policy.h"
#include "platform/share.h"

namespace cmd::msg {

namespace {

// Each context's text for "the name or a directory on the way is not there".
std::string_view not_found(int dos_error, Context context) {
  switch (context) {
    case Context::kDirectory: return kInvalidDirectory;
    case Context::kMakeDirectory: return kUnableToCreateDirectory;
    case Context::kRemovingDirectory: return kRemoveDirectory;
    case Context::kDestination:
      if (dos_error == dos::err::kPathNotFound) return kInvalidDirectory;
      break;
    case Context::kFile: break;
  }
  return dos_error == dos::err::kFileNotFound ? kFileNotFound : kInvalidPath;
}

// DOS's words for a destination that another program writes: its drive.
std::string_view sharing_violation_message(char drive) {
  static std::string text;
  text = std::string("Sharing violation writing drive ") + drive;
  return text;
}

// DOS's words for a disk it may not write, naming the drive refused last.
std::string_view write_protect_message() {
  static std::string text;
  text = std::string("Write protect error writing drive ") + dos::write_protected_drive();
  return text;
}

}  // namespace

std::string_view message_for(int dos_error, Context context) {
  namespace err = dos::err;
  switch (dos_error) {
    case err::kDeviceUnavailable: return kInvalidDrive;
    case err::kFileNotFound:
    case err::kPathNotFound:
    case err::kBadFileName:
    case err::kBadFileNameOrNumber: return not_found(dos_error, context);
    case err::kPermissionDenied:
      if (const std::optional<char> drive = dos::take_sharing_violation()) return sharing_violation_message(*drive);
      return context == Context::kMakeDirectory ? kUnableToCreateDirectory : kAccessDenied;
    case err::kPathFileAccess:
    case err::kFileAlreadyOpen:
      return context == Context::kMakeDirectory ? kUnableToCreateDirectory : kAccessDenied;
    case err::kDiskFull: return kDiskFull;
    case err::kDiskNotReady: return kNotReady;  // a mapped folder that is not there
    case err::kDeviceIoError:
    case err::kDiskMediaError: return kReadError;
    case err::kDeviceFault: return kWriteError;
    case err::kTooManyFiles: return "Too many open files";
    case err::kWriteProtected: return write_protect_message();
    default: return dos::error_message(dos_error);
  }
}

}  // namespace cmd::msg
