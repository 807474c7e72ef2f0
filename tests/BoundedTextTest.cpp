// The bounded text: whole lines from the start while they fit, the note
// once one does not, nothing after it; at the library's own bound too.
#include "Utility/BoundedText.h"
#include "support/TestBed.h"

#include <gtest/gtest.h>

namespace quorvin::test {
namespace {

using ombrix::BoundedText;

TEST(BoundedTextTest, KeepsWholeLinesFromTheStartThenTheNote) {
  // The bound counts only the lines kept, not the note: this note is 45 bytes long, behind a text
  // of 16.
  const std::string cut_note = "[Cut here: more than 16 bytes were written.]\n";
  struct Case {
    std::string name;
    std::vector<std::string> pieces; // appended in turn to a text of 16 bytes
    std::string text;
  };
  // Sizes decide each case: 6 + 7 + 3 bytes make exactly 16 and stay, while "3rd\n" makes 17 and
  // brings the note. After the cut at "third\n" only 13 bytes are held, so "4\n" would fit, yet it
  // must be dropped or the text would have a gap.
  const std::vector<Case> cases = {
      {"nothing", {}, ""},
      {"lines that fit", {"one\n", "two\n"}, "one\ntwo\n"},
      {"exactly the bound", {"first\n", "second\n", "3d\n"}, "first\nsecond\n3d\n"},
      {"one byte over", {"first\n", "second\n", "3rd\n"}, "first\nsecond\n" + cut_note},
      {"many lines in one piece", {"first\nsecond\nthird\nfourth\n"}, "first\nsecond\n" + cut_note},
      {"nothing after the note, not even what would fit",
       {"first\nsecond\nthird\n", "4\n", "5\n"},
       "first\nsecond\n" + cut_note},
      {"a first line longer than the bound", {std::string(16, 'x') + "\n", "short\n"}, cut_note},
      {"a piece after the last line feed is a line", {"no end", "\nrest"}, "no end\nrest"},
      {"hostile lines stay whole", {"$(x) 'q'\n", "\xc3\xa9t\xc3\xa9 <b>\n"}, "$(x) 'q'\n" + cut_note},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoundedText text(16);
    for (const std::string& piece : c.pieces)
      text.append(piece);
    EXPECT_EQ(text.text(), c.text);
  }
}

TEST(BoundedTextTest, ClearTakesLinesAgain) {
  BoundedText text(8);
  text.append("too long a line\n");
  ASSERT_EQ(text.text(), "[Cut here: more than 8 bytes were written.]\n");
  // Clearing has to forget the cut as well as the text; otherwise the 5 bytes of "fits\n" would
  // still be refused.
  text.clear();
  EXPECT_EQ(text.text(), "");
  text.append("fits\n");
  EXPECT_EQ(text.text(), "fits\n");
}

TEST(BoundedTextTest, ACutTextCopiedIntoAnotherOfTheSameBoundEndsAlike) {
  // The note of 45 bytes fits behind the lines kept, or it does not.
  for (const std::string& kept :
       {std::string("first line\n"), std::string(20, 'a') + "\n" + std::string(20, 'b') + "\n"}) {
    SCOPED_TRACE(kept);
    BoundedText first(64);
    // The line of 64 c's is 65 bytes with its line feed, so it never fits and the cut falls right
    // behind the kept lines.
    first.append(kept + std::string(64, 'c') + "\n");
    ASSERT_EQ(first.text(), kept + "[Cut here: more than 64 bytes were written.]\n");
    BoundedText copy(64);
    // With 11 bytes kept, the note goes in as an ordinary line (11 + 45 = 56). With 42 kept it
    // would make 87, so the copy cuts there and writes its own note, which reads the same because
    // the bound is the same.
    copy.append(first.text());
    EXPECT_EQ(copy.text(), first.text());
  }
}

TEST(BoundedTextTest, TheLibrarysBoundIsKeptWholeAtExactlyItsSize) {
  const std::string exact = hostile_lines_of_total(ombrix::kMaxChildText);
  // The cases below rest on this size: were the text shorter, the 2 bytes of "x\n" might still
  // fit.
  ASSERT_EQ(exact.size(), ombrix::kMaxChildText);
  struct Case {
    std::string name;
    std::string written;
    std::string kept;
  };
  const std::vector<Case> cases = {
      {"exactly the bound", exact, exact},
      {"one line over", exact + "x\n",
       exact + "[Cut here: more than " + std::to_string(ombrix::kMaxChildText) + " bytes were written.]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool line_by_line : {false, true}) {
      SCOPED_TRACE(line_by_line ? "line by line" : "in one piece");
      BoundedText text(ombrix::kMaxChildText);
      if (line_by_line) {
        for (const std::string& line : lines_of(c.written))
          text.append(line + "\n");
      } else {
        text.append(c.written);
      }
      // Comparing inside EXPECT_TRUE keeps a failure from printing both long texts; the size is
      // told instead.
      EXPECT_TRUE(text.text() == c.kept) << text.text().size() << " bytes kept";
    }
  }
}

} // namespace
} // namespace quorvin::test
