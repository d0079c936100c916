// prompt.h: the prompt shown before each echoed batch line (and at the
// keyboard), as PROMPT describes it.
//
// expand_prompt() turns a PROMPT text into what is shown: every character
// stands for itself but a $ and the character after it (in either case):
//   $P drive and directory ("C:\DIR")  $N drive   $G >   $L <   $B |   $Q =
//   $$ $   $T time ("13:05:09.25")  $D date ("Tue 01-05-1999")   $V version
//   $H a backspace (erasing the character before)   $E Escape   $_ a new line
// A $ before any other character, or at the end, shows nothing. Pure: the
// facts it needs come with the call.
#pragma once

#include <string_view>

#include "platform/clock.h"
#include "platform/text.h"

namespace cmd {

using dos::Text;

// The PROMPT DOS shows when none is set.
inline constexpr std::string_view kDefaultPrompt = "$P$G";

struct PromptFacts {
  char drive = 'C';
  Text directory;  // "\" or "\DIR"
  Text version;    // as VER shows it
  dos::ClockTime now{};
};

Text expand_prompt(std::string_view prompt, const PromptFacts& facts);

}  // namespace cmd
