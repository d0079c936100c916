// viewer.h: a published screen shown in another terminal (korvane --view).
//
// view_live() draws a publication on the terminal that is standard output,
// through the renderer and the code page 437 table of the instance's own
// console, and follows it as it changes: every 50 ms it asks `pick` which
// publication to show (the instance is never written to). While there is none
// (no instance yet, or it has ended) the terminal shows one line with the
// pick's reason, and the picture comes back as soon as there is one again.
// The pick's note (which of several instances is shown, and how to choose
// another) stands on the row below the picture where the terminal has one,
// and on standard error once the viewer has left. q, Q or Ctrl-C (and
// SIGTERM, SIGHUP, SIGINT) leave; every other key is read and dropped. The
// terminal is restored at every end (it uses the alternate screen, so what
// the terminal showed before comes back).
//
// picture_lines(): the picture as 25 UTF-8 lines without colours, for an
// output that is no terminal. Nothing here raises.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/publication.h"

namespace dos {

struct ViewPick {
  std::optional<Publication> shown;  // a live publication
  std::string why;                   // while there is none
  std::string note;                  // empty: nothing to say
};

void view_live(const std::function<ViewPick()>& pick);

std::string picture_lines(const Publication& p);

}  // namespace dos
