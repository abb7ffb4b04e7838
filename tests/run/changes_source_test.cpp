// Show Changes' data: a writing run's own change, made from the content it held, whatever
// became of the file since; Just Find's lines of the file as it is now, decoded and in its
// line breaks, as the run matched them.

#include "run/changes_source.h"

#include "run/undo_store.h"
#include "tests/run/run_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace fs = std::filesystem;

namespace orvane::test {
namespace {

void run(const RunSettings &settings, ChangesSource &source, UndoStore *store, RecordingSink &sink)
{
    RunState state;
    source.runBegins(settings);
    BeginRun(state);
    WalkRun(settings, state, sink, FakeFacts(), store);
}

TEST(ChangesSource, HunksAreTheRunsChangeWhateverBecameOfTheFile)
{
    TempTree tree;
    tree.write("edited.txt", "one\nfoo\nthree\n");
    tree.write("gone.txt", "foo\n");
    UndoStore store;
    ChangesSource source(store);
    RecordingSink sink;
    const RunSettings settings = settingsFor(tree.root(), ActionKind::ReplaceWith, "foo", "BAR");
    run(settings, source, &store, sink);
    ASSERT_EQ(sink.rows.size(), 2u);

    // Since the run: one file edited again, the other removed; then the next run begins and
    // the store lets go of what it held. What was prepared before stays readable.
    tree.write("edited.txt", "something else entirely\n");
    fs::remove(tree.path("gone.txt"));
    std::map<std::string, ChangesReading> readings;
    for (const ResultRow &row : sink.rows) {
        platform::FsError error;
        ASSERT_EQ(source.prepare(row, readings[row.FileName], error),
                  ChangesSource::Prepared::Reading)
            << error.reason;
    }
    store.beginRun(settings);

    const std::map<std::string, std::string> expected = {
        { "edited.txt", "@@ -1,3 +1,3 @@\n one\n-foo\n+BAR\n three\n" },
        { "gone.txt", "@@ -1 +1 @@\n-foo\n+BAR\n" },
    };
    const std::atomic<bool> keepGoing { true };
    for (const auto &[name, reading] : readings) {
        FileChanges changes;
        platform::FsError error;
        ASSERT_TRUE(reading.read(changes, error, keepGoing)) << name << ": " << error.reason;
        EXPECT_FALSE(changes.found);
        EXPECT_EQ(changes.hunks.text, expected.at(name)) << name;
        EXPECT_EQ(changes.hunks.more, -1);
    }

    // Prepared after the store let go: the reason, and nothing to read.
    ChangesReading late;
    platform::FsError error;
    EXPECT_EQ(source.prepare(sink.rows[0], late, error), ChangesSource::Prepared::Failed);
    EXPECT_NE(error.reason.find("no longer held"), std::string::npos) << error.reason;
    // After an undo the rows are restored files, with no run's change to show.
    source.undoBegins();
    EXPECT_EQ(source.prepare(sink.rows[0], late, error), ChangesSource::Prepared::NothingToShow);
}

TEST(ChangesSource, FoundLinesAreDecodedAndMatchedInTheFilesLineBreaks)
{
    TempTree tree;
    // windows-1252 with CRLF: the find text, typed with a line feed, spans the two lines.
    tree.write("latin.txt", "caf\xe9\r\nfoo\r\nbar\r\n");
    UndoStore store;
    ChangesSource source(store);
    RecordingSink sink;
    RunSettings settings = settingsFor(tree.root(), ActionKind::JustFind, "\xc3\xa9\nfoo");
    settings.LegacyEncoding = Encoding::Windows1252;
    settings.AnyLineBreak = true;
    run(settings, source, nullptr, sink);
    ASSERT_EQ(sink.rows.size(), 1u);

    ChangesReading reading;
    platform::FsError error;
    ASSERT_EQ(source.prepare(sink.rows[0], reading, error), ChangesSource::Prepared::Reading);
    EXPECT_TRUE(reading.found());
    FileChanges changes;
    const std::atomic<bool> keepGoing { true };
    ASSERT_TRUE(reading.read(changes, error, keepGoing)) << error.reason;
    ASSERT_EQ(changes.lines.lines.size(), 1u);
    EXPECT_EQ(changes.lines.lines[0].number, 1);
    // The line keeps its carriage return, shown as a mark.
    EXPECT_EQ(changes.lines.bytes, "caf\xc3\xa9\r\nfoo\r");
    EXPECT_EQ(changes.lines.marks, std::vector<std::size_t> { 3 });

    // Read as the file is now: gone, it says so with its path.
    fs::remove(tree.path("latin.txt"));
    EXPECT_FALSE(reading.read(changes, error, keepGoing));
    EXPECT_EQ(error.code, ENOENT);
    EXPECT_NE(error.path.find("latin.txt"), std::string::npos) << error.path;
}

} // namespace
} // namespace orvane::test
