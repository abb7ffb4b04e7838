#pragma once

// The one place that knows about character encodings. Each file's encoding is decided from
// its own bytes (a byte-order mark, else valid UTF-8, else the legacy encoding the user
// chose); the run's texts are converted into it once, and matches are accepted only at its
// character boundaries. The search and the rewrites stay byte-based.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvane {

enum class Encoding : std::uint8_t {
    Bytes, // none: bytes as they are (matched as UTF-8 texts, no boundary test)
    Utf8,
    Utf16LE,
    Utf16BE,
    Utf32LE,
    Utf32BE,
    Gb18030,
    Big5,
    ShiftJis,
    EucJp,
    EucKr,
    Windows1250,
    Windows1251,
    Windows1252,
    Iso8859_1,
    Iso8859_2,
    Iso8859_15,
    Koi8R,
};

// The legacy encodings a user may choose for files that are not UTF-8, "none" first.
std::span<const Encoding> LegacyEncodings();

// The name users know it by: "UTF-8", "UTF-16LE", "GB18030", "Shift_JIS", "windows-1252",
// "none".
std::string_view EncodingName(Encoding encoding);

// A WHATWG or iconv label ("gbk", "sjis", "cp1252", "latin1", "none"...), in any case, to a
// legacy encoding (Bytes for "none"); nullopt when it names none of them. UTF-8 and UTF-16
// are no legacy choice: they are told by a file's own bytes.
std::optional<Encoding> LegacyEncodingFromLabel(std::string_view label);

// The legacy encoding of the process's locale (after setlocale): its charset when that is one
// of the choices, else Bytes (UTF-8, C/POSIX and anything unknown).
Encoding LocaleLegacyEncoding();

// Whether `bytes` is well-formed UTF-8 (ASCII included).
bool IsValidUtf8(std::string_view bytes);

// IsValidUtf8 over bytes that come in pieces (a file read a window at a time): a character
// cut between two pieces is checked once it is whole.
class Utf8Check
{
public:
    // Takes the next piece; false once a whole character of what came so far is not valid.
    bool feed(std::string_view bytes);
    // Everything fed was valid UTF-8, with no character cut off at its end.
    bool valid() const { return m_valid && m_pendingSize == 0; }

private:
    char m_pending[4] = {};
    std::size_t m_pendingSize = 0;
    bool m_valid = true;
};

// The byte-order mark `bytes` starts with: its encoding and length, or {Bytes, 0}.
struct ByteOrderMark
{
    Encoding encoding = Encoding::Bytes;
    std::size_t size = 0;
};
ByteOrderMark FindByteOrderMark(std::string_view bytes);

// A file's encoding: its byte-order mark; else, with a legacy choice, UTF-8 when its bytes
// are valid UTF-8 and the legacy encoding otherwise; with none (Bytes), UTF-8 without a look
// (matching UTF-8 texts byte for byte is then exactly right for both).
Encoding DetectEncoding(std::string_view bytes, Encoding legacy);

// UTF-8 `text` in `to`, into `out`. False when a character of it has no place there (or the
// text is not valid UTF-8), `out` then unspecified. Bytes and Utf8 copy it.
bool EncodeText(std::string_view text, Encoding to, std::string &out);

// `bytes` in `from` as UTF-8, for display: each byte that does not decode becomes U+FFFD.
std::string DecodeForDisplay(std::string_view bytes, Encoding from);

// Which offsets of a text in an encoding begin a character, for encodings where a byte
// match can start or end inside one: UTF-16/32 (code units) and the multibyte legacy
// encodings. For the others every offset counts.
class CharBoundaries
{
public:
    explicit CharBoundaries(Encoding encoding);
    // False when every offset is a boundary, so callers can skip the test altogether.
    bool needed() const { return m_kind != Kind::Any; }

    // Remembers the last boundary it found; ask with offsets that do not go back far, as a
    // left-to-right search does (going back works, but costs a scan from a sync point).
    class Cursor
    {
    public:
        Cursor(const CharBoundaries &rule, std::string_view text)
            : m_rule(rule)
            , m_text(text)
        {
        }
        bool at(std::size_t offset);
        // Both ends of a match [begin, end) lie on boundaries.
        bool spans(std::size_t begin, std::size_t end);
        // The last boundary at or before `offset`.
        std::size_t floor(std::size_t offset);

    private:
        const CharBoundaries &m_rule;
        std::string_view m_text;
        std::size_t m_known = 0; // a boundary at or before the offsets asked about
    };

private:
    friend class Cursor;
    enum class Kind : std::uint8_t { Any, Unit2, Unit4, Gb18030, Big5, ShiftJis, EucJp, EucKr };
    std::size_t step(std::string_view text, std::size_t at) const;

    Kind m_kind = Kind::Any;
    // A byte below this is always a character of its own, never part of another: a point
    // from which to step forward.
    unsigned char m_syncBelow = 0;
};

// How a file ends its lines, from its first line break.
enum class LineBreak : std::uint8_t { LF, CRLF, CR };
// The first line break of `bytes` in `encoding` (LF when there is none).
LineBreak DetectLineBreak(std::string_view bytes, Encoding encoding);
// `text` (UTF-8) with each of its line breaks (CRLF, CR or LF) written as `style`.
std::string WithLineBreaks(std::string_view text, LineBreak style);
bool HasLineBreak(std::string_view text);

} // namespace orvane
