// check_command.h: korvane --check, what a start would do with the set-up.
//
// check_command() reads KORVANE.CFG and the drive variables as a start does
// (the working directory, KORVANE_DRIVE_<L>, COMSPEC) and prints on standard
// output the settings that follow: KORVANE.CFG's folder, the request folder
// in its DOS and host form and whether it is there, every mapped drive with
// its folder and whether that is there, the CD-ROM drives of the screen, the
// log, the country and how dates will read, and the interpreter. It starts
// nothing: no screen, no publication, no interpreter, and it writes no file.
// Warnings go to standard error: a line taken for a key though it reads like
// a comment (see comment_like()), a request folder or log folder that is
// missing. What would end a start goes to standard error as "korvane
// --check: <reason>", with exit status 78; otherwise the status is 0.
#pragma once

#include <string>

#include "main/korvane.h"

namespace korvane {

// The exit status: 0, or kStartupFailed.
int check_command();

// Why a line taken for `key` reads like a comment rather than a setting;
// empty when it reads as a setting. Such a line: the key runs on into a
// longer word ("COUNTRYCODE 44", "Logfiles are kept"); a path (REQUEST-DIR,
// LOGFILE) with blanks in it ("Logfile rotation is done by logrotate"); a
// COUNTRY that is no number; a VALID-DRIVES of words rather than letters.
std::string comment_like(const ConfigStatement& statement);

}  // namespace korvane
