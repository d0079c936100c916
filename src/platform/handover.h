// handover.h: an interpreter started ahead of its batch.
//
// korvane keeps one korvane-cmd started before the next request comes, so
// that the start of a process (the exec, the C library's own start-up) is not
// paid between a request's arrival and its batch's first line. Such an
// interpreter is started without arguments and with kStandbyVariable naming
// the descriptor (always 3) of a stream socket on which korvane hands it its
// command line: the line's bytes and one LF, in one write, then the end of
// the stream. Until the line has come it ignores SIGINT and SIGQUIT (an
// operator's Ctrl-C while korvane is idle is no Ctrl-C of a batch), and its
// process is named kStandbyName; once it has its line it closes the socket,
// takes its own name back, puts SIGINT and SIGQUIT at their defaults and runs
// the line as `/C <line>`. The end of the stream without a whole line (korvane
// ended, or has no more use for it) ends it with status 0, having done nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dos {

inline constexpr const char* kStandbyVariable = "KORVANE_STANDBY";
inline constexpr int kStandbyDescriptor = 3;
// The name (/proc/<pid>/comm) of an interpreter still waiting for its line.
inline constexpr const char* kStandbyName = "korvane-standby";

// --- korvane's side ---

// Writes `line` and its LF to the socket `cue` in one call and ends the
// stream. 0, or the errno of the failure (EPIPE and ECONNRESET when the
// interpreter has gone). Never raises SIGPIPE.
int hand_over(int cue, std::string_view line);

// --- the interpreter's side ---

// True when this process was started ahead of its line (kStandbyVariable
// names kStandbyDescriptor).
bool started_ahead();

// Waits for the line on kStandbyDescriptor and does what the head of this
// file says; nullopt when the stream ended without a whole line of at most
// `longest` bytes. The variable is gone from the environment afterwards.
std::optional<std::string> await_handover(std::size_t longest);

}  // namespace dos
