#pragma once

// Show Changes: a read-only look at what a run did to one file. For a writing run, the
// unified-diff hunks of its change (old -> new); for Just Find, the lines that hold the find
// text, with their numbers and the text marked. Only those lines reach the widget, never
// the whole file, and at most kMaxLines of them (prepared by the run layer, see
// ChangesSource).

#include "run/changes_source.h"

#include <QDialog>

#include <string_view>

namespace orvane {

class ChangesView;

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

    static constexpr int kMaxLines = kMaxShownLines;

private:
    ChangesView *m_text = nullptr;
};

// Bytes as text that shows every one of them: valid UTF-8 as it is, a carriage return as
// "␍", a line feed as "␤", other control bytes and bytes that are not UTF-8 as "\xnn". A
// tab stays a tab.
QString VisibleBytes(std::string_view bytes);

} // namespace orvane
