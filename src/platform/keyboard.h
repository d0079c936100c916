// keyboard.h: the keyboard poll, the pause and the beep.
//
// poll_key() never waits: the empty text when no key is waiting, one byte for
// a character key (Ctrl-C is 3), or 0 and the scan code for an extended key.
// A closed redirected standard input, SIGTERM, SIGHUP and SIGINT are delivered
// as the key 3 at the next poll, so that they end the program as Ctrl-C does;
// the request cycle asks stop_pending() between its steps. After
// take_hangup_as_reload(), SIGHUP asks for the settings to be read anew
// instead (take_reload_request()), and ends the program only as the hang-up
// of the terminal it was started in.
// pause_seconds(n) waits 18*n + round(n/5) ticks of 1/18.2 s and ends early
// when a new key arrives (the key stays for the poll). beep() sounds the bell.
// None of these fail.
//
// Where the keys come from (standard input, see console.h for its modes):
//   a terminal     its bytes, escape sequences turned into extended keys
//                  (keys.h); after an ESC the poll waits up to 25 ms for the
//                  rest of a sequence, so a lone ESC is still the key 27;
//   a file, a pipe one byte per poll as it stands; its end is the key 3; a
//                  pipe with nothing waiting is no key;
//   /dev/null, or no standard input at all: no keyboard: the poll never sees
//                  a key, and its end does not end the program.
// The poll, the pause and wait_for_input() draw the screen first (present()).
// Bytes that wait when a pause begins do not end it; they stay for the poll.
#pragma once

#include <string>

#include "platform/text.h"

namespace dos {

Text poll_key();
void pause_seconds(int seconds);
void beep();

// True once the program is to end as by Ctrl-C: a termination signal came,
// or the operator's Ctrl-C (the byte 3) waits on the terminal, however many
// keys before it. From then on every poll gives the key 3, so that a wait
// or a run of the request cycle can end at once rather than at the next
// poll. Other keys stay where they are.
bool stop_pending();

// The idle wait between polls: returns once a key is waiting, the input has
// ended, a termination signal came, a reload is asked for, the descriptor
// `also` (-1: none) is readable, or timeout_ms has passed (a negative
// timeout_ms: no timeout). A change of the terminal's size meanwhile redraws
// the screen.
void wait_for_input(int also, int timeout_ms);

// From now on SIGHUP asks for the settings to be read anew, unless it comes
// as the hang-up of the controlling terminal the program has now: that ends
// it as before (a program started with SIGHUP ignored, by nohup, then goes
// on). A program with no controlling terminal (a service) always reloads.
void take_hangup_as_reload();
// True once for each SIGHUP taken as a reload since the last call (several
// before a call count as one). Pauses and waits of a request do not end for
// it: it is for the poll, between requests.
bool take_reload_request();

// The bytes behind the keyboard; a test may put in its own.
class KeySource {
 public:
  virtual ~KeySource() = default;
  // True when the bytes come from a terminal, whose escape sequences are keys.
  virtual bool terminal() const = 0;
  // Appends the bytes waiting now, without waiting. False once the input has
  // ended and nothing more will come.
  virtual bool take_waiting(std::string& out) = 0;
  // Waits at most timeout_ms (negative: without end) until new bytes or the
  // end of the input may be taken, or `also` (-1: none) is readable; true then. False on the timeout
  // and when a signal cut the wait short.
  virtual bool wait(int timeout_ms, int also) = 0;
};

// nullptr: standard input again. Keys still waiting from the former source
// are dropped.
void set_key_source(KeySource* source);

}  // namespace dos
