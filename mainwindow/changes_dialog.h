#pragma once

// Show Changes: a read-only look at what a run did to one file. For a writing run, the
// unified-diff hunks of its change (old -> new); for Just Find, the lines that hold the find
// text, with their numbers and the text marked. Only those lines reach the widget, never
// the whole file, and at most kMaxLines of them.

#include <QDialog>

#include <string_view>

class QPlainTextEdit;

namespace orvane {

class ChangesDialog final : public QDialog
{
    Q_OBJECT

public:
    ChangesDialog(const QString &title, QWidget *parent = nullptr);

    // '-' lines red, '+' lines green, hunk headers blue.
    void showHunks(std::string_view hunks);
    // The lines of `text` holding `find` ("12: ..."), every occurrence marked.
    void showFound(std::string_view text, std::string_view find);
    QString shownText() const;

    static constexpr int kMaxLines = 20000;

private:
    QPlainTextEdit *m_text = nullptr;
};

// Bytes as text that shows every one of them: valid UTF-8 as it is, a carriage return as
// "␍", a line feed as "␤", other control bytes and bytes that are not UTF-8 as "\xnn". A
// tab stays a tab.
QString VisibleBytes(std::string_view bytes);

} // namespace orvane
