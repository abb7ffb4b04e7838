#include "mainwindow/changes_dialog.h"

#include "text/exact_search.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QVBoxLayout>

#include <algorithm>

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

} // namespace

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
    m_text = new QPlainTextEdit(this);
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

HunkLines LimitHunks(std::string hunks)
{
    HunkLines limited;
    std::size_t at = 0;
    for (int lines = 0; at < hunks.size() && lines < ChangesDialog::kMaxLines; ++lines) {
        const std::size_t end = hunks.find('\n', at);
        at = end == std::string::npos ? hunks.size() : end + 1;
    }
    if (at < hunks.size())
        limited.more = std::count(hunks.begin() + std::ptrdiff_t(at), hunks.end(), '\n');
    hunks.resize(at);
    hunks.shrink_to_fit();
    limited.text = std::move(hunks);
    return limited;
}

FoundLines FindLines(std::string_view text, std::string_view find)
{
    FoundLines found;
    if (find.empty())
        return found;
    found.markSize = find.size();
    const ExactSearcher searcher(find);
    std::size_t counted = 0; // line numbers counted up to here
    std::int64_t lineNumber = 1;
    std::size_t hit = searcher.find(text, 0);
    while (hit != ExactSearcher::npos) {
        // The lines the occurrence spans, and every further occurrence that starts in them.
        const std::size_t before = text.rfind('\n', hit);
        const std::size_t start = before == std::string_view::npos ? 0 : before + 1;
        std::size_t end = text.find('\n', hit + find.size() - 1);
        if (end == std::string_view::npos)
            end = text.size();
        lineNumber += std::count(text.begin() + std::ptrdiff_t(counted),
                                 text.begin() + std::ptrdiff_t(start), '\n');
        counted = start;
        if (found.lines.size() >= std::size_t(ChangesDialog::kMaxLines)) {
            found.more = true;
            break;
        }
        FoundLines::Line line;
        line.number = lineNumber;
        line.firstMark = found.marks.size();
        std::size_t at = start;
        while (hit != ExactSearcher::npos && hit < end) {
            found.marks.push_back(found.bytes.size() + (hit - start));
            at = hit + find.size();
            // An occurrence may run on into further lines: they belong to this entry too.
            const std::size_t tail = text.find('\n', at - 1);
            end = std::max(end, tail == std::string_view::npos ? text.size() : tail);
            hit = searcher.find(text, at);
        }
        line.endMark = found.marks.size();
        line.begin = found.bytes.size();
        found.bytes.append(text.substr(start, end - start));
        line.end = found.bytes.size();
        found.lines.push_back(line);
    }
    return found;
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
    m_text->clear();
    QTextCursor cursor(m_text->document());
    const std::string_view hunks = limited.text;
    int lines = 0;
    std::size_t at = 0;
    while (at < hunks.size()) {
        std::size_t end = hunks.find('\n', at);
        if (end == std::string_view::npos)
            end = hunks.size();
        const std::string_view line = hunks.substr(at, end - at);
        if (++lines > 1)
            cursor.insertBlock();
        const QTextCharFormat &format = line.starts_with('-') ? removed
            : line.starts_with('+')                           ? added
            : line.starts_with('@')                           ? header
                                                              : plain;
        cursor.insertText(VisibleBytes(line), format);
        at = end + 1;
    }
    if (limited.more >= 0) {
        cursor.insertBlock();
        cursor.insertText(QStringLiteral("... %1 more lines not shown").arg(limited.more), header);
    }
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
    const std::string_view bytes = found.bytes;
    for (std::size_t i = 0; i < found.lines.size(); ++i) {
        const FoundLines::Line &line = found.lines[i];
        if (i > 0)
            cursor.insertBlock();
        cursor.insertText(QStringLiteral("%1: ").arg(line.number), number);
        std::size_t at = line.begin;
        for (std::size_t m = line.firstMark; m < line.endMark; ++m) {
            const std::size_t hit = found.marks[m];
            cursor.insertText(VisibleBytes(bytes.substr(at, hit - at)), plain);
            cursor.insertText(VisibleBytes(bytes.substr(hit, found.markSize)), mark);
            at = hit + found.markSize;
        }
        if (at < line.end)
            cursor.insertText(VisibleBytes(bytes.substr(at, line.end - at)), plain);
    }
    if (found.more) {
        cursor.insertBlock();
        cursor.insertText(QStringLiteral("... further lines not shown"), number);
    }
    m_text->moveCursor(QTextCursor::Start);
}

} // namespace orvane
