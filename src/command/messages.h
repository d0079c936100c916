// messages.h: the texts korvane-cmd shows, the ones a DOS user knows.
//
// Commands report failures with these texts only, never with error numbers;
// message_for() turns a DOS error number of the host-file layer (whose one
// table maps the host's errors, platform/posix/errors.cc) into the text the
// failing kind of operation shows for it.
#pragma once

#include <string_view>

namespace cmd::msg {

// What VER shows, and PROMPT's $V.
inline constexpr std::string_view kVersionText = "KORVANE command interpreter 1.15";
inline constexpr std::string_view kBadCommand = "Bad command or file name";
inline constexpr std::string_view kFileNotFound = "File not found";
inline constexpr std::string_view kInvalidDrive = "Invalid drive specification";
inline constexpr std::string_view kAccessDenied = "Access denied";
inline constexpr std::string_view kDiskFull = "Insufficient disk space";
inline constexpr std::string_view kInvalidDirectory = "Invalid directory";
inline constexpr std::string_view kInvalidPath = "Invalid path";
inline constexpr std::string_view kDuplicateName = "Duplicate file name or file not found";
inline constexpr std::string_view kCopiedOntoItself = "File cannot be copied onto itself";
inline constexpr std::string_view kParameterMissing = "Required parameter missing";
inline constexpr std::string_view kTooManyParameters = "Too many parameters";
inline constexpr std::string_view kInvalidSwitch = "Invalid switch";
inline constexpr std::string_view kInvalidParameter = "Invalid parameter";
inline constexpr std::string_view kSyntaxError = "Syntax error";
inline constexpr std::string_view kLabelNotFound = "Label not found";
inline constexpr std::string_view kLineTooLong = "Command line too long";
inline constexpr std::string_view kUnableToCreateDirectory = "Unable to create directory";
inline constexpr std::string_view kRemoveDirectory = "Invalid path, not directory,\nor directory not empty";
inline constexpr std::string_view kRemoveCurrentDirectory = "Attempt to remove current directory";
inline constexpr std::string_view kContentLost = "Content of destination lost before copy";
inline constexpr std::string_view kVerifyError = "Verify error";
inline constexpr std::string_view kReadError = "Data error reading file";
inline constexpr std::string_view kWriteError = "Write fault error writing file";
inline constexpr std::string_view kDeviceUnavailable = "Device not available";
inline constexpr std::string_view kNotReady = "Drive not ready";
inline constexpr std::string_view kCannotMoveMany = "Cannot move multiple files to a single file";
inline constexpr std::string_view kCannotCopyDirectory = "Cannot copy a directory";
inline constexpr std::string_view kBatchMissing = "Batch file missing";
inline constexpr std::string_view kInterrupted = "^C";
inline constexpr std::string_view kAllFilesDeleted = "All files in directory will be deleted!";
inline constexpr std::string_view kAreYouSure = "Are you sure (Y/N)?";
inline constexpr std::string_view kPressAnyKey = "Press any key to continue . . .";
inline constexpr std::string_view kOutOfEnvironment = "Out of environment space";
inline constexpr std::string_view kNoPath = "No Path";
inline constexpr std::string_view kNestingTooDeep = "Batch files nested too deeply";
// A run for korvane read more batch lines than it may: its own message.
inline constexpr std::string_view kLineBudgetSpent = "Batch stopped: line limit of the run reached";

// What an operation was doing when the host-file layer refused it:
// the same number reads differently for a file, a directory and a drive.
enum class Context { kFile, kDestination, kDirectory, kMakeDirectory, kRemovingDirectory };

// The message of a DOS error number in a context.
std::string_view message_for(int dos_error, Context context);

}  // namespace cmd::msg
