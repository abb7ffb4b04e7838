#pragma once

// A plain text box that shows what is invisible in the text and still counts: every line
// break carries a pilcrow, and blanks at the end of a line (or of the whole text) carry a dot
// (a space), an arrow (a tab) or a degree sign (a no-break space). The marks are painted over
// the text in the placeholder colour; they are never part of the text itself.

#include <QPlainTextEdit>

namespace orvane {

class MarkedTextEdit final : public QPlainTextEdit
{
    Q_OBJECT

public:
    explicit MarkedTextEdit(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace orvane
