#pragma once

// Show Changes: a read-only look at what a run did to one file. For a writing run, the
// unified-diff hunks of its change (old -> new); for Just Find, the lines that hold the find
// text, with their numbers and the text marked. Only those lines reach the widget, never
// the whole file, and at most kMaxLines of them.

#include <QDialog>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

class ChangesView;

// The first ChangesDialog::kMaxLines lines of unified-diff hunks, and how many lines follow
// them (-1: none). Prepared where the hunks were made, so that the window's thread only turns
// the lines it shows into text.
struct HunkLines
{
    std::string text;
    std::int64_t more = -1;
};
HunkLines LimitHunks(std::string hunks);

// The lines of a text that hold a find text, at most ChangesDialog::kMaxLines entries: one
// entry is the line of an occurrence, with the further lines an occurrence runs on into.
// Prepared off the window's thread, like HunkLines.
struct FoundLines
{
    struct Line
    {
        std::int64_t number = 0; // of its first line, from 1
        std::size_t begin = 0; // [begin, end) in bytes
        std::size_t end = 0;
        std::size_t firstMark = 0; // [firstMark, endMark) in marks
        std::size_t endMark = 0;
    };
    std::string bytes; // the lines' bytes, one after the other
    std::vector<std::size_t> marks; // where an occurrence starts in bytes
    std::size_t markSize = 0;
    std::vector<Line> lines;
    bool more = false; // lines beyond the bound were left out
};
FoundLines FindLines(std::string_view text, std::string_view find);

class ChangesDialog final : public QDialog
{
    Q_OBJECT

public:
    ChangesDialog(const QString &title, QWidget *parent = nullptr);

    // While the lines are being read: a short note in their place.
    void showReading();
    // '-' lines red, '+' lines green, hunk headers blue; where a removed line and the added
    // line paired with it differ, that part is on a tint. Line ends and the blanks at a line's
    // end carry marks.
    void showHunks(std::string_view hunks);
    void showHunks(const HunkLines &lines);
    // The lines of `text` holding `find` ("12: ...", the numbers right-aligned), every
    // occurrence marked.
    void showFound(std::string_view text, std::string_view find);
    void showFound(const FoundLines &lines);
    QString shownText() const;

    static constexpr int kMaxLines = 20000;

private:
    ChangesView *m_text = nullptr;
};

// Bytes as text that shows every one of them: valid UTF-8 as it is, a carriage return as
// "␍", a line feed as "␤", other control bytes and bytes that are not UTF-8 as "\xnn". A
// tab stays a tab.
QString VisibleBytes(std::string_view bytes);

} // namespace orvane
