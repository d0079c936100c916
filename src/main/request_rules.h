// request_rules.h: which requests, and which of their lines, are carried out.
//
// is_request_name(): a request is taken only under a valid DOS name, NAME.EXT
// with 1 to 8 and 1 to 3 characters, none of them a blank, a control
// character (codes 0 to 31 and 127) or one that DOS forbids in a name
// (" * + , . / : ; < = > ? [ \ ] |). Its batch's path, the command line the
// interpreter gets, is then one word that can name nothing but that batch.
//
// carried_out_as_written(): the translation moves a line's destination onto
// the request folder's drive by columns (the command word and its blank in
// columns 1 to 5, the source from column 6 up to the first blank, then the
// destination), while the interpreter splits a line at blanks, tabs, commas,
// semicolons and equals signs and runs pipes, redirections and %variables%.
// A line is carried out only where both read it alike, so that the
// destination the interpreter writes is the one the translation moved:
//   - an empty line, or a label (":" first), which the interpreter never runs;
//   - otherwise none of TAB , ; = | < > % " in the line, a command word of four
//     letters in columns 1 to 4, a blank in column 5, and then either
//       no further blank, and a command word other than COPY and MOVE (which
//       would write into the current directory, a place the translation
//       cannot move), or
//       a source that is not empty and no switch, a destination of at least
//       two characters (its drive is replaced), and after it switches (/X) only.
// Every request line of the usual form (COPY D:\FILES\A.ZIP X:\DL\A.ZIP, with
// switches or not) is carried out exactly as before. Nothing here raises.
#pragma once

#include <string_view>

namespace korvane {

bool is_request_name(std::string_view name);
bool carried_out_as_written(std::string_view line);

}  // namespace korvane
