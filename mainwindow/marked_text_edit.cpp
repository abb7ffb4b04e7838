#include "mainwindow/marked_text_edit.h"

#include <QPaintEvent>
#include <QPainter>
#include <QTextBlock>
#include <QTextLayout>

namespace orvane {

namespace {

bool isBlank(QChar c)
{
    // Line and paragraph separators never reach a block's text: they are its end.
    return c.isSpace();
}

constexpr QChar kLineBreakMark { 0x00B6 }; // pilcrow

// Where the blanks at the end of a line begin: the length of the line without them.
qsizetype trailingBlanksStart(const QString &line)
{
    qsizetype start = line.size();
    while (start > 0 && isBlank(line.at(start - 1)))
        --start;
    return start;
}

QChar blankMark(QChar blank)
{
    if (blank == QLatin1Char('\t'))
        return QChar(0x2192); // rightwards arrow
    if (blank == QChar(0x00A0))
        return QChar(0x00B0); // degree sign: a no-break space is not a space to the search
    return QChar(0x00B7); // middle dot
}

} // namespace

MarkedTextEdit::MarkedTextEdit(QWidget *parent)
    : QPlainTextEdit(parent)
{
}

void MarkedTextEdit::paintEvent(QPaintEvent *event)
{
    QPlainTextEdit::paintEvent(event);

    QPainter painter(viewport());
    painter.setFont(font());
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                   QPalette::PlaceholderText));
    const QFontMetricsF metrics(font());
    const QPointF offset = contentOffset();
    const QRect area = event->rect();
    for (QTextBlock block = firstVisibleBlock(); block.isValid(); block = block.next()) {
        const QRectF bounds = blockBoundingGeometry(block).translated(offset);
        if (bounds.top() > area.bottom())
            break;
        const QTextLayout *layout = block.layout();
        if (!block.isVisible() || !layout || layout->lineCount() == 0)
            continue;
        const QString text = block.text();
        const auto markAt = [&](qsizetype position, qreal x, QChar mark, bool centred) {
            const QTextLine line = layout->lineForTextPosition(int(position));
            if (!line.isValid())
                return;
            const qreal left = centred ? x - metrics.horizontalAdvance(mark) / 2 : x;
            painter.drawText(QPointF(bounds.left() + left, bounds.top() + line.y() + line.ascent()),
                             QString(mark));
        };
        for (qsizetype i = trailingBlanksStart(text); i < text.size(); ++i) {
            const QTextLine line = layout->lineForTextPosition(int(i));
            if (!line.isValid())
                continue;
            const qreal from = line.cursorToX(int(i));
            const qreal to = line.cursorToX(int(i) + 1);
            const QChar mark = blankMark(text.at(i));
            // A tab's arrow starts at the tab; other marks sit in the middle of their blank.
            if (text.at(i) == QLatin1Char('\t'))
                markAt(i, from + 1, mark, false);
            else
                markAt(i, (from + to) / 2, mark, true);
        }
        if (block.next().isValid()) {
            const QTextLine last = layout->lineAt(layout->lineCount() - 1);
            markAt(text.size(), last.cursorToX(int(text.size())) + 1, kLineBreakMark, false);
        }
    }
}

} // namespace orvane
