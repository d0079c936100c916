// request_rules.h: which requests, and which of their lines, are carried out.
//
// is_request_name(): a request is taken only under a valid DOS name, NAME.EXT
// with 1 to 8 and 1 to 3 characters, none of them a blank, a control
// character (codes 0 to 31 and 127) or one that DOS forbids in a name
// (" * + , . / : ; < = > ? [ \ ] |). Its batch's path, the command line the
// interpreter gets, is then one word that can name nothing but that batch.
//
// carried_out_as_written(): the translation moves one path of a line onto the
// request folder's drive by columns (the two characters after the first
// blank at or after column 6), while the interpreter splits a line at blanks,
// tabs, commas, semicolons and equals signs and runs pipes, redirections and
// %variables%. A line is carried out unless the interpreter would then write
// to a path the translation did not move, or run a command it did not see:
//   - an empty line, or a label (":" first): never run;
//   - REM, then the line's end, a blank or a tab: the interpreter reads no
//     further;
//   - otherwise none of , ; = | < > % " and no tab but one right after a
//     command word of four letters (it splits there as a blank does), and a
//     command word of letters from column 1, which is
//       alone on the line (CLS, VER, EXIT): nothing to move;
//       ECHO, then a blank or a tab: whatever follows is only said, into nul:;
//       four letters, a blank or tab in column 5, then either no further
//         blank and a command word other than COPY and MOVE (which would
//         write into the current directory, a place the translation cannot
//         move), or a source that is not empty and no switch, a destination
//         of at least two characters (its drive is replaced), and after it
//         switches (/X) only (COPY D:\FILES\A.ZIP X:\DL\A.ZIP /Y); a COPY
//         whose source ends in a + (or a + and a switch) would join the
//         destination into that source: refused;
//       five letters or more, a blank, then one path of at least two
//         characters, the one moved (MKDIR X:\DL\NEW, ERASE X:\DL\OLD.ZIP),
//         for RENAME a new name without \ or : (which stays in that path's
//         folder), and switches only after them.
//   A shorter command word with words after it (DEL D:\X, MD D:\NEW) puts
//   its path before column 6, where the translation moves nothing: refused.
// Every request line of the usual form is carried out exactly as before.
// Nothing here raises.
#pragma once

#include <string_view>

namespace korvane {

bool is_request_name(std::string_view name);
bool carried_out_as_written(std::string_view line);

}  // namespace korvane
