#include "text/file_rewriters.h"

namespace orvane {

namespace {

// The encodings a file can be found in, besides the legacy choice, which takes the last slot.
constexpr Encoding kMarked[] = { Encoding::Utf8, Encoding::Utf16LE, Encoding::Utf16BE,
                                 Encoding::Utf32LE, Encoding::Utf32BE };
constexpr std::size_t kSlots = std::size(kMarked) + 1;
constexpr std::size_t kStyles = 3;

std::size_t slotOf(Encoding encoding)
{
    for (std::size_t i = 0; i < std::size(kMarked); ++i) {
        if (kMarked[i] == encoding)
            return i;
    }
    return std::size(kMarked);
}

bool writesInsertText(ActionKind action)
{
    return action != ActionKind::Delete && action != ActionKind::JustFind;
}

} // namespace

std::string UnwritableText(Encoding encoding)
{
    return "the new text can't be written in " + std::string(EncodingName(encoding))
        + ": not changed";
}

FileRewriters::FileRewriters(ActionKind action, std::string_view find, std::string_view insertText,
                             std::string_view endText, TextOptions options)
    : m_action(action)
    , m_options(options)
{
    if (!writesInsertText(action))
        insertText = {};
    if (action != ActionKind::InsertBetween)
        endText = {};
    m_styled = options.anyLineBreak
        && (HasLineBreak(find) || HasLineBreak(insertText) || HasLineBreak(endText));
    m_entries.resize(kSlots * kStyles);
    const Encoding legacy = options.legacy;
    for (std::size_t slot = 0; slot < kSlots; ++slot) {
        const Encoding encoding = slot < std::size(kMarked) ? kMarked[slot] : legacy;
        if (slot == std::size(kMarked) && legacy == Encoding::Bytes)
            continue;
        for (std::size_t style = 0; style < (m_styled ? kStyles : 1); ++style) {
            const std::string styledInsert
                = m_styled ? WithLineBreaks(insertText, LineBreak(style)) : std::string(insertText);
            m_entries[slot * kStyles + style] = build(find, styledInsert, endText, encoding);
        }
    }
}

// The pieces of `text` between its line breaks (CRLF, CR or LF), each in `encoding`.
static bool encodePieces(std::string_view text, Encoding encoding, std::vector<std::string> &pieces)
{
    pieces.assign(1, std::string());
    std::string piece;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '\r' && text[i] != '\n')
            continue;
        if (!EncodeText(text.substr(start, i - start), encoding, piece))
            return false;
        pieces.back() = piece;
        if (i == text.size())
            break;
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        pieces.emplace_back();
        start = i + 1;
    }
    return true;
}

FileRewriters::Entry FileRewriters::build(std::string_view find, std::string_view insertText,
                                          std::string_view endText, Encoding encoding) const
{
    Entry entry;
    std::string insertIn;
    if (!EncodeText(insertText, encoding, insertIn)) {
        insertIn.clear();
        entry.insertUnwritable = true;
    }
    // UTF-8 needs no boundary test: a valid UTF-8 text matches valid UTF-8 only at
    // character boundaries, and bytes as they are have none to keep.
    if (m_styled) {
        // Each line break of the find and end texts matches any of the file's.
        TextPattern::BreakUnits breaks;
        std::vector<std::string> findPieces, endPieces;
        if (EncodeText("\r", encoding, breaks.cr) && EncodeText("\n", encoding, breaks.lf)
            && encodePieces(find, encoding, findPieces)
            && encodePieces(endText, encoding, endPieces)) {
            entry.rewriter = std::make_unique<ActionRewriter>(
                m_action, TextPattern(findPieces, breaks), insertIn, TextPattern(endPieces, breaks),
                encoding);
            return entry;
        }
    } else {
        std::string findIn, endIn;
        if (EncodeText(find, encoding, findIn) && EncodeText(endText, encoding, endIn)) {
            entry.rewriter
                = std::make_unique<ActionRewriter>(m_action, findIn, insertIn, endIn, encoding);
            return entry;
        }
    }
    // A find or end text the encoding cannot hold has no occurrence there: an empty find
    // text matches nothing.
    entry.rewriter = std::make_unique<ActionRewriter>(m_action, std::string_view(), insertIn,
                                                      std::string_view(), encoding);
    return entry;
}

const FileRewriters::Entry &FileRewriters::entry(Encoding encoding, LineBreak style) const
{
    return m_entries[slotOf(encoding) * kStyles + (m_styled ? std::size_t(style) : 0)];
}

FileRewriters::Choice FileRewriters::forText(std::string_view text) const
{
    const Encoding encoding = DetectEncoding(text, m_options.legacy);
    const LineBreak style = m_styled ? DetectLineBreak(text, encoding) : LineBreak::LF;
    const Entry &chosen = entry(encoding, style);
    return { chosen.rewriter.get(), encoding, chosen.insertUnwritable };
}

} // namespace orvane
