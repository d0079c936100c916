// The interpreter's output cut into lines: pieces of any size give the same
// lines, a CR before the LF goes, a line longer than kLongestOutputLine is
// cut to it and the rest of it up to its LF dropped, and what is held never
// passes that length, however much comes without a line end.
#include "platform/line_splitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using dos::kLongestOutputLine;
using dos::LineSplitter;

std::vector<std::string> split(const std::string& text, std::size_t piece) {
  std::vector<std::string> lines;
  LineSplitter s([&](std::string_view l) { lines.emplace_back(l); });
  for (std::size_t at = 0; at < text.size(); at += piece) s.feed(std::string_view(text).substr(at, piece));
  s.finish();
  return lines;
}

struct Case {
  const char* name;
  std::string text;
  std::vector<std::string> lines;
};

const std::string kLong(kLongestOutputLine, 'x');

TEST(LineSplitter, LinesAreTheSameWhateverThePiecesTheyComeIn) {
  const std::vector<Case> cases = {
      {"plain", "one\ntwo\n", {"one", "two"}},
      {"cr lf", "one\r\ntwo\r\n", {"one", "two"}},
      {"last without end", "one\ntwo", {"one", "two"}},
      {"empty lines", "\n\r\n\n", {"", "", ""}},
      {"cr inside", "a\rb\r\n", {"a\rb"}},
      {"nothing", "", {}},
      {"as long as kept", kLong + "\r\nnext\n", {kLong, "next"}},
      {"one byte more", kLong + "y\nnext\n", {kLong, "next"}},
      {"far longer", kLong + std::string(100000, 'z') + "\r\nnext", {kLong, "next"}},
      {"long last line", "a\n" + kLong + "tail", {"a", kLong}},
  };
  for (const Case& c : cases) {
    for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{4096}, std::size_t{1} << 20}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      EXPECT_EQ(split(c.text, piece), c.lines);
    }
  }
}

TEST(LineSplitter, HoldsNoMoreThanOneCutLineHoweverMuchComesWithoutAnEnd) {
  std::size_t delivered = 0, longest = 0;
  LineSplitter s([&](std::string_view l) {
    ++delivered;
    longest = std::max(longest, l.size());
  });
  const std::string chunk(65536, 'q');
  for (int i = 0; i < 1024; ++i) {  // 64 MiB without a line end
    s.feed(chunk);
    ASSERT_LE(s.held(), kLongestOutputLine);
  }
  EXPECT_EQ(delivered, 0u);
  s.feed("\n");
  EXPECT_EQ(s.held(), 0u);
  s.finish();
  EXPECT_EQ(delivered, 1u);
  EXPECT_EQ(longest, kLongestOutputLine);
}

}  // namespace
