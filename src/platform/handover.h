// handover.h: interpreters started ahead of their batches.
//
// korvane keeps a korvane-cmd started before the next request comes, so that
// neither the start of a process (the exec, the C library's own start-up)
// nor its own set-up is paid between a request's arrival and its batch's
// first line. The first is started without arguments, with kStandbyVariable
// naming the descriptor (always 3) of a packet socket (SOCK_SEQPACKET) to
// korvane. It sets up what needs no line (its drives, the rules of the run,
// its own pages mapped in), names itself kStandbyName, and ignores SIGINT and
// SIGQUIT: an operator's Ctrl-C while korvane is idle is no Ctrl-C of a batch.
//
// Each interpreter waiting runs one line. Before it takes its line, it makes
// the one that will run the next: a copy of itself as it stands, still
// waiting (a fork whose parent is korvane, CLONE_PARENT, so that korvane
// waits for it as for any interpreter it starts), with a socket and an output
// pipe of its own. It tells korvane of it in one message on its own socket:
// the copy's pid, with two descriptors (SCM_RIGHTS), korvane's end of the
// copy's socket and the reading end of the copy's output; a pid of 0 and no
// descriptors says it could make none. The copy makes its own once the one
// that made it has taken its line (a byte down a pipe between the two); when
// that one goes without (dismissed, killed), only once a line comes to the
// copy after all. So at most two wait at a time, a dismissal ends the chain,
// and a line waits for a process to be made only after such a loss.
//
// korvane sends a line as one message: the line and one LF, with at most one
// descriptor that the run keeps open until it ends (the request's claim,
// claim.h); a copy made after the line came closes it. The interpreter
// takes it, lets its copy go on, takes its own name back, puts SIGINT and
// SIGQUIT at their defaults and runs the line as `/C <line>`.
//
// Every interpreter waiting ends when korvane ends, killed outright included:
// korvane starts the first so (the kernel ends it with its parent), and each
// copy asks the same for itself as soon as it is made, ending at once when
// korvane has gone before that. The end of the
// stream (korvane ended, or has no more use for it) ends an interpreter
// waiting with status 0, having done nothing; so does a message that is no
// such line.
//
// The run ends when the interpreter says so. From its line on it keeps the
// socket on a descriptor above 3; as its last act, once every command has
// ended (its copies flushed, its files closed) and all its output is in its
// pipe, it sends one message there, kEndTag and its exit status (two 32-bit
// numbers), and leaves at once (_exit). korvane counts the run as ended then,
// so that the teardown of the interpreter's memory, which comes before the
// kernel closes its pipe, is no part of the request's time, and reaps it
// later (process.h, settle_interpreters). One that ends without saying so (a
// signal, a kill) is waited for as any process: the end of its output, then
// its exit status.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dos {

inline constexpr const char* kStandbyVariable = "KORVANE_STANDBY";
inline constexpr int kStandbyDescriptor = 3;
// The name (/proc/<pid>/comm) of an interpreter waiting for its line.
inline constexpr const char* kStandbyName = "korvane-standby";

// --- korvane's side ---

// Sends `line` and its LF to the socket `cue` as one message, with `held`
// (SCM_RIGHTS) when it is not -1: a descriptor the interpreter keeps until
// its run ends (the request's claim). 0, or the errno of the failure (EPIPE
// and ECONNRESET when the interpreter has gone: it never had the line).
// Never raises SIGPIPE.
int hand_over(int cue, std::string_view line, int held = -1);

// The interpreter an interpreter waiting made to run the next line.
struct Successor {
  int pid = 0;     // 0: it made none
  int cue = -1;    // our end of its socket
  int output = -1;  // the reading end of its output and error
};

// Reads what the interpreter behind `cue` said of the one it made: waits for
// it with `wait`, else takes it only when it is there already. nullopt when
// nothing was said (yet, or ever: the socket ended).
std::optional<Successor> successor_of(int cue, bool wait);

inline constexpr std::int32_t kEndTag = 0x444e45;  // "END"

// Reads the end a running interpreter told of on `cue`, waiting for it: its
// exit status (0..255); nullopt when the socket ended without one, or brought
// something else.
std::optional<int> reported_end(int cue);

// --- the interpreter's side ---

// True when this process was started ahead of its line (kStandbyVariable
// names kStandbyDescriptor).
bool started_ahead();

// Waits for a line on kStandbyDescriptor and does what the head of this file
// says; returns the line (of at most `longest` bytes), the variable gone from
// the environment, or nullopt when the stream ended without one.
std::optional<std::string> await_handover(std::size_t longest);

// Ends the run of the line await_handover() gave: tells korvane `status` and
// leaves this process with it at once, running no exit handler (nothing may
// come after the word that the run has ended).
[[noreturn]] void end_handed_run(int status);

}  // namespace dos
