// The daemon's command loop driven in-process: its lines from memory, its
// answers into a string and its scripts through a recording runner. What
// the real daemon binary does over real pipes is in DaemonProtocolTest; here
// are the parts no command line can reach or a real run cannot show: the
// line reader's limits, a script that cannot start, missing outputs, the
// exact script texts and the disk-usage analyser command.
#include "CommandLoop.h"
#include "LineReader.h"
#include "Utility/FileSystem.h"
#include "support/TestBed.h"

#include <gtest/gtest.h>

#include <cstring>

#include <string>
#include <vector>

namespace quorvin::daemon {
namespace {

using test::ScratchDir;

// Feeds text to the line reader and the command loop inside the test process and compares the
// lines, answers and scripts that come out. LoopRun ties the parts together: its text goes through
// a LineReader into a CommandLoop, whose answers are appended to output and whose scripts are
// noted in scripts and answered with one fixed reply, so nothing is executed. Tests either call
// run, which needs a key line first and framed commands after it, or call a handler through loop()
// with an empty text. The reader is also tested alone, through read_all or an endless source.
struct RecordedScript {
  std::string script;
  std::optional<std::string> input;
};

// One loop over a text, with everything it does recorded.
class LoopRun {
public:
  // The callbacks capture this and the reader is built over the bytes of text_, so a LoopRun must
  // stay where it was made: a copy or move would leave them pointing at the old object.
  explicit LoopRun(std::string text, ombrix::CommandResult reply = {0, "", "", ""})
      : text_(std::move(text)), reply_(std::move(reply)),
        reader_(LineReader::for_buffer(reinterpret_cast<const uint8_t*>(text_.data()), text_.size())),
        loop_(
            reader_, [this](const std::string& t) { output += t; },
            [this](const std::string& script, const std::optional<std::string>& input) {
              // The input is kept as an optional, so a script given no standard input (nullopt)
              // can be told from one given an empty passphrase.
              scripts.push_back({script, input});
              return reply_;
            },
            rules_ / "85-no-automount.rules") {}

  CommandLoop& loop() { return loop_; }
  CommandLoop::End run() { return loop_.start_application(); }

  std::string output;
  std::vector<RecordedScript> scripts;

private:
  // The order of these members matters, as they are built in this order: reader_ needs text_, and
  // loop_ needs both reader_ and the path under rules_.
  std::string text_;
  ombrix::CommandResult reply_;
  ScratchDir rules_;
  LineReader reader_;
  CommandLoop loop_;
};

struct ReadOutcome {
  std::vector<std::string> lines;
  bool too_long = false;
};

// Reads until the end or the first line that is too long, and keeps the lines before it. A refused
// line is not added to lines.
ReadOutcome read_all(const std::string& text) {
  LineReader reader = LineReader::for_buffer(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  ReadOutcome outcome;
  std::string line;
  for (;;) {
    const LineReader::Result result = reader.next(line);
    if (result == LineReader::Result::kEnd)
      return outcome;
    if (result == LineReader::Result::kTooLong) {
      outcome.too_long = true;
      return outcome;
    }
    outcome.lines.push_back(line);
  }
}

TEST(DaemonLineReader, SplitsAtLineFeedsOnly) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  // A line feed ends a line and does not start another, so "a\nb\n" gives two lines, not three,
  // while a last line without one still counts. Zero bytes and carriage returns are ordinary
  // content.
  const std::vector<Case> cases = {
      {"", {}},
      {"\n", {""}},
      {"a\nb\n", {"a", "b"}},
      {"last without feed", {"last without feed"}},
      {"cr stays\r\n\r\n", {"cr stays\r", "\r"}},
      {std::string("nul\0inside\n", 11), {std::string("nul\0inside", 10)}},
      {"\n\nkey\n", {"", "", "key"}},
  };
  for (const Case& c : cases) {
    const ReadOutcome outcome = read_all(c.text);
    EXPECT_EQ(outcome.lines, c.lines) << c.text;
    EXPECT_FALSE(outcome.too_long) << c.text;
  }
}

TEST(DaemonLineReader, RefusesLinesOverTheLimit) {
  const size_t limit = LineReader::kMaxLineLength;
  struct Case {
    std::string text;
    size_t lines_before;
    bool too_long;
  };
  // The line feed is not counted: exactly limit characters pass with or without it, and one more
  // is refused. In the last case the short line before the long one is still delivered.
  const std::vector<Case> cases = {
      {std::string(limit, 'a') + "\n", 1, false},
      {std::string(limit, 'a'), 1, false},
      {std::string(limit + 1, 'a') + "\n", 0, true},
      {std::string(limit + 1, 'a'), 0, true},
      {"short\n" + std::string(10 * limit, 'b') + "\nnever read\n", 1, true},
  };
  for (const Case& c : cases) {
    const ReadOutcome outcome = read_all(c.text);
    EXPECT_EQ(outcome.lines.size(), c.lines_before) << c.text.size();
    EXPECT_EQ(outcome.too_long, c.too_long) << c.text.size();
  }
}

TEST(DaemonLineReader, StopsReadingOnceALineIsTooLong) {
  size_t offered = 0;
  // This source has no end and no line feed, so a reader that looked for the end of the line
  // before checking its length would not return.
  LineReader reader([&offered](char* buffer, size_t size) {
    std::memset(buffer, 'x', size);
    offered += size;
    return static_cast<ssize_t>(size);
  });
  std::string line;
  EXPECT_EQ(reader.next(line), LineReader::Result::kTooLong);
  // The reader may overshoot the limit by what it asks for at once; the test allows 8192 bytes for
  // that.
  EXPECT_LE(offered, LineReader::kMaxLineLength + 8192);
}

TEST(DaemonCommandLoop, SplitsEveryBar) {
  // Empty text gives no field at all, but otherwise n bars give n + 1 fields, empty ones included:
  // the four bars of "k|w||a|" give five.
  EXPECT_EQ(split_fields(""), std::vector<std::string>{});
  EXPECT_EQ(split_fields("k"), std::vector<std::string>{"k"});
  EXPECT_EQ(split_fields("|"), (std::vector<std::string>{"", ""}));
  EXPECT_EQ(split_fields("k|w||a|"), (std::vector<std::string>{"k", "w", "", "a", ""}));
}

TEST(DaemonCommandLoop, ScriptTextsQuoteEveryValueAndKeepThePassphraseOut) {
  for (const std::string& hostile : test::hostile_texts()) {
    // A bar would split the device field and a line feed would end the line, so such texts cannot
    // be a device path.
    if (hostile.find_first_of("|\n") != std::string::npos)
      continue;
    const std::string device = "/dev/" + hostile;
    // The bar is deliberate: everything after the third bar belongs to the passphrase and must
    // come through whole.
    const std::string passphrase = hostile + "|and more";
    LoopRun run("k\nk|luks_unlock|" + device + "|" + passphrase + "\nk|luks_lock|" + device + "\n");
    EXPECT_EQ(run.run(), CommandLoop::End::kFinished);
    ASSERT_EQ(run.scripts.size(), 2u) << hostile;
    const std::string mapping = ombrix::file_system::file_basename(device) + "_crypt";
    EXPECT_EQ(run.scripts[0].script, "cryptsetup luksOpen -v --key-file - " +
                                         ombrix::file_system::shell_quote(device) + " " +
                                         ombrix::file_system::shell_quote(mapping));
    EXPECT_EQ(run.scripts[0].input, passphrase);
    EXPECT_EQ(run.scripts[1].script, "cryptsetup luksClose -v " + ombrix::file_system::shell_quote(device));
    EXPECT_EQ(run.scripts[1].input, std::nullopt) << "only the unlock script gets standard input";
    EXPECT_EQ(run.output, std::string(CommandLoop::kPrompt) + "STATUS=0\nSTATUS=0\n");
  }
}

TEST(DaemonCommandLoop, AnswersAScriptThatCannotStartWithMinusOne) {
  // A default CommandResult holds what a failed start reports: status -1 and no outputs.
  LoopRun run("k\nk|luks_unlock|/dev/sdb2|pw\nk|luks_lock|/dev/mapper/sdb2_crypt\n", ombrix::CommandResult{});
  EXPECT_EQ(run.run(), CommandLoop::End::kFinished);
  EXPECT_EQ(run.output, std::string(CommandLoop::kPrompt) + "STATUS=-1\nSTATUS=-1\n");
}

TEST(DaemonCommandLoop, PrintsOnlyTheOutputsThatHoldText) {
  struct Case {
    std::optional<std::string> out, err;
    std::string block;
  };
  // Missing and empty outputs are treated alike. One line feed is added whatever the text ends
  // with, so "e" gives "e\n" and "o\n" gives "o\n\n".
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, "STATUS=7\n"},
      {"", "", "STATUS=7\n"},
      {"o\n", std::nullopt, "STATUS=7\nSTD_OUT:\no\n\n"},
      {std::nullopt, "e", "STATUS=7\nSTD_ERR:\ne\n"},
      {"o1\no2", "e\n", "STATUS=7\nSTD_OUT:\no1\no2\nSTD_ERR:\ne\n\n"},
  };
  for (const Case& c : cases) {
    LoopRun run("");
    run.loop().print_output(7, c.out, c.err);
    EXPECT_EQ(run.output, c.block);
  }
}

TEST(DaemonCommandLoop, OpensTheUsageAnalyserOnAQuotedFolder) {
  ScratchDir dirs;
  for (const std::string& hostile : test::hostile_texts()) {
    // Each text becomes the name of a single folder, which a slash would turn into a nested path.
    if (hostile.find('/') != std::string::npos)
      continue;
    const std::string folder = dirs / hostile;
    ASSERT_TRUE(ombrix::file_system::dir_create(folder)) << hostile;
    LoopRun run("");
    run.loop().open_baobab({"k", "", folder});
    ASSERT_EQ(run.scripts.size(), 1u);
    EXPECT_EQ(run.scripts[0].script, "baobab " + ombrix::file_system::shell_quote(folder));
    EXPECT_EQ(run.scripts[0].input, std::nullopt);
    EXPECT_EQ(run.output, "STATUS=0\n");
  }
  LoopRun missing("");
  missing.loop().open_baobab({"k", "", dirs / "not there"});
  // The error text has no line feed, so the status follows on the same line.
  EXPECT_EQ(missing.output, "E:unknown path"
                            "STATUS=0\n");
  LoopRun short_line("");
  short_line.loop().open_baobab({"k", "open_baobab"});
  EXPECT_TRUE(short_line.scripts.empty());
  // rfind from position 0 finds a match only at the very start, so this checks the beginning and
  // leaves the wording of the message open.
  EXPECT_EQ(short_line.output.rfind("STATUS=256\nSTD_ERR:\n", 0), 0u) << short_line.output;
}

TEST(DaemonCommandLoop, ATooLongLineEndsLikeAWrongKey) {
  // The passphrase alone is as long as the limit and the 24 characters before it push the line
  // over. No script may run, not even with a shortened passphrase.
  LoopRun run("k\nk|luks_unlock|/dev/sdb2|" + std::string(LineReader::kMaxLineLength, 'p') + "\nk|exit\n");
  EXPECT_EQ(run.run(), CommandLoop::End::kInvalidKey);
  EXPECT_TRUE(run.scripts.empty());
  LoopRun key_too_long(std::string(LineReader::kMaxLineLength + 1, 'k') + "\n");
  EXPECT_EQ(key_too_long.run(), CommandLoop::End::kInvalidKey);
}

} // namespace
} // namespace quorvin::daemon
