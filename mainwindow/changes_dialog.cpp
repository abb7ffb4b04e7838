#include "mainwindow/changes_dialog.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <string>
#include <vector>

namespace orvane {

namespace {

// The length of the valid UTF-8 sequence at `at`, or 0.
std::size_t utf8Length(std::string_view bytes, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    unsigned min = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    if (at + length > bytes.size())
        return 0;
    unsigned code = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

QTextCharFormat colour(const QColor &foreground)
{
    QTextCharFormat format;
    format.setForeground(foreground);
    return format;
}

constexpr QChar kCarriageReturnMark { 0x240D };
constexpr QChar kLineFeedMark { 0x2424 };

bool isLineEndMark(QChar c)
{
    return c == kCarriageReturnMark || c == kLineFeedMark;
}

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QChar(0x00A0);
}

// Inserts text in a format. The line-end marks stay in the text (copied, they say what they
// are) but are not drawn from a font, which seldom has them: the view paints them.
void insertVisible(QTextCursor &cursor, QStringView text, const QTextCharFormat &format)
{
    qsizetype at = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isLineEndMark(text[i]))
            continue;
        if (i > at)
            cursor.insertText(text.sliced(at, i - at).toString(), format);
        QTextCharFormat unseen = format;
        unseen.setForeground(Qt::transparent);
        cursor.insertText(QString(text[i]), unseen);
        at = i + 1;
    }
    if (at < text.size())
        cursor.insertText(text.sliced(at).toString(), format);
}

// Where two paired lines differ: the same prefix and suffix are left out, without cutting a
// character, a word or a "\xnn" byte in two. [from, oldEnd) of the old line, [from, newEnd) of the
// new.
struct ChangedPart
{
    qsizetype from = 0;
    qsizetype oldEnd = 0;
    qsizetype newEnd = 0;
};

qsizetype escapeStartBefore(QStringView text, qsizetype at)
{
    // A "\xnn" that runs over `at` starts up to three characters before it.
    for (qsizetype k = std::max<qsizetype>(0, at - 3); k < at; ++k) {
        if (text.sliced(k).startsWith(QLatin1String("\\x")) && k + 4 > at)
            return k;
    }
    return at;
}

ChangedPart changedPart(QStringView before, QStringView after)
{
    const qsizetype shorter = std::min(before.size(), after.size());
    qsizetype prefix = 0;
    while (prefix < shorter && before[prefix] == after[prefix])
        ++prefix;
    if (prefix > 0 && before[prefix - 1].isHighSurrogate())
        --prefix;
    prefix = std::min(escapeStartBefore(before, prefix), escapeStartBefore(after, prefix));
    qsizetype suffix = 0;
    while (suffix < shorter - prefix
           && before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
        ++suffix;
    if (suffix > 0 && before[before.size() - suffix].isLowSurrogate())
        --suffix;
    // A "\xnn" that the suffix starts inside is changed as a whole.
    while (suffix > 0
           && (escapeStartBefore(before, before.size() - suffix) != before.size() - suffix
               || escapeStartBefore(after, after.size() - suffix) != after.size() - suffix))
        --suffix;
    // A change inside a word marks the whole word: "2025" -> "2026", not "5" -> "6".
    const auto isWord = [](QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); };
    const auto wordAt = [&](QStringView text, qsizetype at) {
        return at >= 0 && at < text.size() && isWord(text[at]);
    };
    while (prefix > 0 && isWord(before[prefix - 1])
           && (wordAt(before, prefix) || wordAt(after, prefix)))
        --prefix;
    while (suffix > 0) {
        const qsizetype beforeEnd = before.size() - suffix;
        const qsizetype afterEnd = after.size() - suffix;
        if (!isWord(before[beforeEnd])
            || !((beforeEnd > prefix && isWord(before[beforeEnd - 1]))
                 || (afterEnd > prefix && isWord(after[afterEnd - 1]))))
            break;
        --suffix;
    }
    return { prefix, before.size() - suffix, after.size() - suffix };
}

} // namespace

// The dialog's text view: paints the marks of line ends and of blanks at a line's end, which
// the text holds but a font may not draw (or draws as nothing at all).
class ChangesView final : public QPlainTextEdit
{
public:
    using QPlainTextEdit::QPlainTextEdit;

    // Where a line's own text begins: after the diff's first column, or after a line number.
    void setContentColumn(qsizetype column) { m_contentColumn = column; }

    static QColor markColour() { return QColor(0x80, 0x80, 0x80); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qsizetype m_contentColumn = 0;
};

void ChangesView::paintEvent(QPaintEvent *event)
{
    QPlainTextEdit::paintEvent(event);
    QPainter painter(viewport());
    QPen pen(markColour());
    pen.setWidthF(1.0);
    pen.setCapStyle(Qt::FlatCap);
    painter.setPen(pen);
    painter.setBrush(markColour());
    const QPointF offset = contentOffset();
    const QRect area = event->rect();
    const qreal viewWidth = viewport()->width();

    const auto paintMark = [&painter](QChar c, const QRectF &cell) {
        const qreal w = std::max<qreal>(cell.width(), 4);
        const qreal h = cell.height();
        const qreal left = cell.left() + w * 0.15;
        const qreal right = cell.left() + w * 0.85;
        const qreal head = std::clamp<qreal>(w * 0.25, 2, 3);
        QPainterPath path;
        if (c == kCarriageReturnMark) {
            // Back to the line's start: down from the top right, then left, with a head.
            const qreal top = cell.top() + h * 0.25;
            const qreal mid = cell.top() + h * 0.62;
            path.moveTo(right, top);
            path.lineTo(right, mid);
            path.lineTo(left, mid);
            path.moveTo(left + head, mid - head);
            path.lineTo(left, mid);
            path.lineTo(left + head, mid + head);
        } else if (c == kLineFeedMark) {
            const qreal x = cell.left() + w / 2;
            const qreal top = cell.top() + h * 0.2;
            const qreal bottom = cell.top() + h * 0.8;
            path.moveTo(x, top);
            path.lineTo(x, bottom);
            path.moveTo(x - head, bottom - head);
            path.lineTo(x, bottom);
            path.lineTo(x + head, bottom - head);
        } else if (c == QLatin1Char('\t')) {
            const qreal y = cell.top() + h * 0.55;
            const qreal end = std::min(cell.right() - 1, cell.left() + std::max<qreal>(w, 8));
            path.moveTo(cell.left() + 1, y);
            path.lineTo(end, y);
            path.moveTo(end - head, y - head);
            path.lineTo(end, y);
            path.lineTo(end - head, y + head);
        } else {
            // A space: a dot in its middle; a no-break space: a ring.
            const qreal r = std::max<qreal>(1, w * 0.12);
            const QPointF centre(cell.left() + w / 2, cell.top() + h * 0.55);
            if (c == QChar(0x00A0)) {
                painter.save();
                painter.setBrush(Qt::NoBrush);
                painter.drawEllipse(centre, r + 1, r + 1);
                painter.restore();
            } else {
                painter.drawRect(QRectF(centre.x() - r, centre.y() - r, 2 * r, 2 * r));
            }
            return;
        }
        painter.save();
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
        painter.restore();
    };

    for (QTextBlock block = firstVisibleBlock(); block.isValid(); block = block.next()) {
        const QRectF bounds = blockBoundingGeometry(block).translated(offset);
        if (bounds.top() > area.bottom())
            break;
        const QTextLayout *layout = block.layout();
        if (!block.isVisible() || !layout || layout->lineCount() == 0)
            continue;
        // Lines do not wrap here: one text line per block.
        const QTextLine line = layout->lineAt(0);
        // Characters are read one by one where needed: block.text() would copy a long line at
        // every paint.
        const QTextDocument *document = block.document();
        const int blockStart = block.position();
        const qsizetype size = block.length() - 1;
        const auto at = [&](qsizetype i) { return document->characterAt(blockStart + int(i)); };
        const auto cell = [&](qsizetype i) {
            const qreal from = line.cursorToX(int(i));
            const qreal to = line.cursorToX(int(i) + 1);
            return QRectF(bounds.left() + from, bounds.top() + line.y(), to - from, line.height());
        };
        // Only the columns in view are looked at: a line may be megabytes long.
        const qsizetype firstSeen
            = std::max(0, line.xToCursor(-bounds.left(), QTextLine::CursorBetweenCharacters) - 1);
        const qsizetype lastSeen
            = std::min<qsizetype>(size, line.xToCursor(viewWidth - bounds.left()) + 1);
        for (qsizetype i = firstSeen; i < lastSeen; ++i) {
            if (isLineEndMark(at(i)))
                paintMark(at(i), cell(i));
        }
        qsizetype end = size;
        while (end > m_contentColumn && isLineEndMark(at(end - 1)))
            --end;
        qsizetype start = end;
        while (start > m_contentColumn && isBlank(at(start - 1)))
            --start;
        for (qsizetype i = std::max(start, firstSeen); i < std::min(end, lastSeen); ++i)
            paintMark(at(i), cell(i));
    }
}

QString VisibleBytes(std::string_view bytes)
{
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()));
    std::size_t i = 0;
    while (i < bytes.size()) {
        const unsigned char byte = static_cast<unsigned char>(bytes[i]);
        if (byte == '\r' || byte == '\n') {
            text += QChar(byte == '\r' ? 0x240D : 0x2424);
            ++i;
        } else if (byte == '\t' || (byte >= 0x20 && byte < 0x7F)) {
            text += QLatin1Char(static_cast<char>(byte));
            ++i;
        } else if (const std::size_t length = byte >= 0x80 ? utf8Length(bytes, i) : 0) {
            text += QString::fromUtf8(bytes.data() + i, static_cast<qsizetype>(length));
            i += length;
        } else {
            text += QStringLiteral("\\x%1").arg(byte, 2, 16, QLatin1Char('0'));
            ++i;
        }
    }
    return text;
}

ChangesDialog::ChangesDialog(const QString &title, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("dlgChanges"));
    setWindowTitle(title);
    m_text = new ChangesView(this);
    m_text->setObjectName(QStringLiteral("txtChanges"));
    m_text->setReadOnly(true);
    m_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_text);
    layout->addWidget(buttons);
    resize(720, 480);
}

QString ChangesDialog::shownText() const
{
    return m_text->toPlainText();
}

void ChangesDialog::showReading()
{
    m_text->clear();
    QTextCursor cursor(m_text->document());
    cursor.insertText(QStringLiteral("Reading..."), colour(QColor(0x60, 0x60, 0x60)));
}

void ChangesDialog::showHunks(std::string_view hunks)
{
    showHunks(LimitHunks(std::string(hunks)));
}

void ChangesDialog::showHunks(const HunkLines &limited)
{
    const QTextCharFormat plain;
    const QTextCharFormat removed = colour(QColor(0xB0, 0x00, 0x00));
    const QTextCharFormat added = colour(QColor(0x00, 0x80, 0x00));
    const QTextCharFormat header = colour(QColor(0x00, 0x40, 0xC0));
    // The part of a changed line that changed, on a tint of its line's colour.
    QTextCharFormat removedPart = removed;
    removedPart.setBackground(QColor(0xFF, 0xC8, 0xC8));
    QTextCharFormat addedPart = added;
    addedPart.setBackground(QColor(0xC0, 0xF0, 0xC0));
    m_text->clear();
    m_text->setContentColumn(1);
    QTextCursor cursor(m_text->document());
    // One edit: the view lays each long line out once, not after every piece of it.
    cursor.beginEditBlock();

    std::vector<std::string_view> lines;
    const std::string_view hunks = limited.text;
    for (std::size_t at = 0; at < hunks.size();) {
        std::size_t end = hunks.find('\n', at);
        if (end == std::string_view::npos)
            end = hunks.size();
        lines.push_back(hunks.substr(at, end - at));
        at = end + 1;
    }
    const auto insertLine = [&](const QString &text, const QTextCharFormat &format,
                                const QTextCharFormat &partFormat, qsizetype from, qsizetype to) {
        if (!cursor.atStart())
            cursor.insertBlock();
        const QStringView view(text);
        insertVisible(cursor, view.first(from), format);
        insertVisible(cursor, view.sliced(from, to - from), partFormat);
        insertVisible(cursor, view.sliced(to), format);
    };

    std::size_t i = 0;
    while (i < lines.size()) {
        const std::string_view line = lines[i];
        if (!line.starts_with('-')) {
            const QTextCharFormat &format = line.starts_with('+') ? added
                : line.starts_with('@')                           ? header
                                                                  : plain;
            const QString text = VisibleBytes(line);
            insertLine(text, format, format, 0, 0);
            ++i;
            continue;
        }
        // A run of removed lines and the added lines after it: the n-th of each are paired,
        // and the part in which a pair differs is marked.
        std::size_t removedEnd = i;
        while (removedEnd < lines.size() && lines[removedEnd].starts_with('-'))
            ++removedEnd;
        std::size_t addedEnd = removedEnd;
        while (addedEnd < lines.size() && lines[addedEnd].starts_with('+'))
            ++addedEnd;
        const std::size_t pairs = std::min(removedEnd - i, addedEnd - removedEnd);
        std::vector<QString> texts;
        for (std::size_t k = i; k < addedEnd; ++k)
            texts.push_back(VisibleBytes(lines[k]));
        std::vector<ChangedPart> parts(pairs);
        for (std::size_t p = 0; p < pairs; ++p) {
            const QString &before = texts[p];
            const QString &after = texts[removedEnd - i + p];
            ChangedPart part
                = changedPart(QStringView(before).sliced(1), QStringView(after).sliced(1));
            // Lines with nothing in common are coloured whole already.
            if (part.from == 0 && part.oldEnd == before.size() - 1
                && part.newEnd == after.size() - 1)
                part = { 0, -1, -1 };
            parts[p] = part;
        }
        for (std::size_t k = i; k < addedEnd; ++k) {
            const bool isRemoved = k < removedEnd;
            const std::size_t p = isRemoved ? k - i : k - removedEnd;
            const QString &text = texts[k - i];
            qsizetype from = 0;
            qsizetype to = 0;
            if (p < pairs && parts[p].oldEnd >= 0) {
                from = 1 + parts[p].from;
                to = 1 + (isRemoved ? parts[p].oldEnd : parts[p].newEnd);
            }
            insertLine(text, isRemoved ? removed : added, isRemoved ? removedPart : addedPart, from,
                       to);
        }
        i = addedEnd;
    }
    if (limited.more >= 0) {
        cursor.insertBlock();
        cursor.insertText(QStringLiteral("... %1 more lines not shown").arg(limited.more), header);
    }
    cursor.endEditBlock();
    m_text->moveCursor(QTextCursor::Start);
}

void ChangesDialog::showFound(std::string_view text, std::string_view find)
{
    showFound(FindLines(text, find));
}

void ChangesDialog::showFound(const FoundLines &found)
{
    const QTextCharFormat number = colour(QColor(0x60, 0x60, 0x60));
    QTextCharFormat mark;
    mark.setBackground(QColor(0xFF, 0xE0, 0x60));
    mark.setFontWeight(QFont::Bold);
    const QTextCharFormat plain;
    m_text->clear();
    QTextCursor cursor(m_text->document());
    // One edit: the view lays each long line out once, not after every piece of it.
    cursor.beginEditBlock();
    const std::string_view bytes = found.bytes;
    // The numbers grow down the list: the widest is the last, and all stand right-aligned.
    const int numberWidth
        = found.lines.empty() ? 0 : int(QString::number(found.lines.back().number).size());
    m_text->setContentColumn(numberWidth + 2);
    for (std::size_t i = 0; i < found.lines.size(); ++i) {
        const FoundLines::Line &line = found.lines[i];
        if (i > 0)
            cursor.insertBlock();
        cursor.insertText(QStringLiteral("%1: ").arg(line.number, numberWidth), number);
        std::size_t at = line.begin;
        for (std::size_t m = line.firstMark; m < line.endMark; ++m) {
            const std::size_t hit = found.marks[m];
            insertVisible(cursor, VisibleBytes(bytes.substr(at, hit - at)), plain);
            insertVisible(cursor, VisibleBytes(bytes.substr(hit, found.markSize)), mark);
            at = hit + found.markSize;
        }
        if (at < line.end)
            insertVisible(cursor, VisibleBytes(bytes.substr(at, line.end - at)), plain);
    }
    if (found.more) {
        cursor.insertBlock();
        cursor.insertText(QStringLiteral("... further lines not shown"), number);
    }
    cursor.endEditBlock();
    m_text->moveCursor(QTextCursor::Start);
}

} // namespace orvane
