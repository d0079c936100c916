// lines.h: where a line of text ends, for every reader of lines in both
// programs (request files, KORVANE.CFG, batch files).
//
// CR LF, CR alone and LF alone each end a line; so "A LF CR B" is three
// lines (A, an empty one, B), as is "A CR CR LF B". Nothing else about the
// bytes of a line is decided here: each reader keeps its own handling of
// zero bytes and Ctrl-Z. Nothing here raises.
#pragma once

namespace dos {

inline constexpr char kCarriageReturn = 13;
inline constexpr char kLineFeed = 10;

// True for a byte that ends a line.
inline bool ends_line(char c) { return c == kCarriageReturn || c == kLineFeed; }

// The number of bytes of the line end that begins with `c` (which ends a
// line): 2 for CR followed by LF, otherwise 1. `next` is the byte after c,
// or -1 when none follows.
inline int line_end_length(char c, int next) { return c == kCarriageReturn && next == kLineFeed ? 2 : 1; }

}  // namespace dos
