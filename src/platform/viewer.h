// viewer.h: a published screen shown in another terminal (korvane --view).
//
// view_live() draws the publication of `folder` on the terminal that is
// standard output, through the renderer and the code page 437 table of the
// instance's own console, and follows it as it changes (it reads the file
// every 50 ms; the instance is never written to). While there is no live
// publication (no instance yet, or it has ended) the terminal shows one line
// with the reason, and the picture comes back as soon as an instance
// publishes again. q, Q or Ctrl-C (and SIGTERM, SIGHUP, SIGINT) leave; every
// other key is read and dropped. The terminal is restored at every end (it
// uses the alternate screen, so what the terminal showed before comes back).
// `label` names the instance in the reason line.
//
// picture_lines(): the picture as 25 UTF-8 lines without colours, for an
// output that is no terminal. Nothing here raises.
#pragma once

#include <filesystem>
#include <string>

#include "platform/publication.h"

namespace dos {

void view_live(const std::filesystem::path& folder, const std::string& label);

std::string picture_lines(const Publication& p);

}  // namespace dos
