/*
 * Describes text encodings and converts between them. It maps each Encoding to a display name and
 * an iconv name, resolves charset labels to the legacy encodings, validates UTF-8 either whole or
 * piece by piece, and picks an encoding from a byte order mark or UTF-8 validity. EncodeText and
 * DecodeForDisplay convert through the Converter wrapper around an iconv descriptor.
 * CharBoundaries picks a rule per encoding, and its Cursor uses step() to decide whether an offset
 * starts a character, remembering the last boundary it found. Line break detection and
 * normalization finish the set.
 */
#include "text/text_encoding.h"

#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>

namespace orvane {

namespace {

// One row per encoding: the name shown to the user and the name handed to iconv_open.
struct EncodingInfo
{
    Encoding encoding;
    std::string_view name;
    const char *iconvName; // null: no conversion (Bytes, Utf8)
};

// The East Asian choices are the Windows supersets that WHATWG uses for those labels: a
// Shift_JIS or EUC-KR page from Windows holds their extra characters.
constexpr EncodingInfo kEncodings[] = {
    { Encoding::Bytes, "none", nullptr },
    { Encoding::Utf8, "UTF-8", nullptr },
    { Encoding::Utf16LE, "UTF-16LE", "UTF-16LE" },
    { Encoding::Utf16BE, "UTF-16BE", "UTF-16BE" },
    { Encoding::Utf32LE, "UTF-32LE", "UTF-32LE" },
    { Encoding::Utf32BE, "UTF-32BE", "UTF-32BE" },
    { Encoding::Gb18030, "GB18030", "GB18030" },
    { Encoding::Big5, "Big5", "BIG5" },
    { Encoding::ShiftJis, "Shift_JIS", "CP932" },
    { Encoding::EucJp, "EUC-JP", "EUC-JP" },
    { Encoding::EucKr, "EUC-KR", "CP949" },
    { Encoding::Windows1250, "windows-1250", "CP1250" },
    { Encoding::Windows1251, "windows-1251", "CP1251" },
    { Encoding::Windows1252, "windows-1252", "CP1252" },
    { Encoding::Iso8859_1, "ISO-8859-1", "ISO-8859-1" },
    { Encoding::Iso8859_2, "ISO-8859-2", "ISO-8859-2" },
    { Encoding::Iso8859_15, "ISO-8859-15", "ISO-8859-15" },
    { Encoding::Koi8R, "KOI8-R", "KOI8-R" },
};

// Indexes the table by the enum's value, so kEncodings must list every Encoding in the enum's own
// order.
const EncodingInfo &info(Encoding encoding)
{
    return kEncodings[static_cast<std::size_t>(encoding)];
}

// The choices LegacyEncodings() offers. Bytes comes first, and neither UTF-8 nor the UTF-16/32
// forms are in the list.
constexpr Encoding kLegacy[] = {
    Encoding::Bytes,       Encoding::Gb18030,   Encoding::Big5,        Encoding::ShiftJis,
    Encoding::EucJp,       Encoding::EucKr,     Encoding::Windows1250, Encoding::Windows1251,
    Encoding::Windows1252, Encoding::Iso8859_1, Encoding::Iso8859_2,   Encoding::Iso8859_15,
    Encoding::Koi8R,
};

struct Label
{
    std::string_view label; // lower case, without '-', '_', '.', ' '
    Encoding encoding;
};

// Keys are compared after normalizedLabel, so "Shift_JIS", "shift-jis" and "SJIS" all reach
// ShiftJis. No UTF label is listed, so "UTF-8" yields nullopt, and LocaleLegacyEncoding then falls
// back to Bytes.
constexpr Label kLabels[] = {
    { "none", Encoding::Bytes },
    { "bytes", Encoding::Bytes },
    { "gb18030", Encoding::Gb18030 },
    { "gbk", Encoding::Gb18030 },
    { "gb2312", Encoding::Gb18030 },
    { "gb231280", Encoding::Gb18030 },
    { "xgbk", Encoding::Gb18030 },
    { "chinese", Encoding::Gb18030 },
    { "cp936", Encoding::Gb18030 },
    { "ms936", Encoding::Gb18030 },
    { "windows936", Encoding::Gb18030 },
    { "csgb2312", Encoding::Gb18030 },
    { "isoir58", Encoding::Gb18030 },
    { "euccn", Encoding::Gb18030 },
    { "big5", Encoding::Big5 },
    { "big5hkscs", Encoding::Big5 },
    { "cnbig5", Encoding::Big5 },
    { "csbig5", Encoding::Big5 },
    { "xxbig5", Encoding::Big5 },
    { "cp950", Encoding::Big5 },
    { "shiftjis", Encoding::ShiftJis },
    { "sjis", Encoding::ShiftJis },
    { "mskanji", Encoding::ShiftJis },
    { "csshiftjis", Encoding::ShiftJis },
    { "windows31j", Encoding::ShiftJis },
    { "xsjis", Encoding::ShiftJis },
    { "cp932", Encoding::ShiftJis },
    { "ms932", Encoding::ShiftJis },
    { "eucjp", Encoding::EucJp },
    { "xeucjp", Encoding::EucJp },
    { "ujis", Encoding::EucJp },
    { "cseucpkdfmtjapanese", Encoding::EucJp },
    { "euckr", Encoding::EucKr },
    { "cp949", Encoding::EucKr },
    { "windows949", Encoding::EucKr },
    { "uhc", Encoding::EucKr },
    { "korean", Encoding::EucKr },
    { "ksc5601", Encoding::EucKr },
    { "ksc56011987", Encoding::EucKr },
    { "cseuckr", Encoding::EucKr },
    { "windows1250", Encoding::Windows1250 },
    { "cp1250", Encoding::Windows1250 },
    { "xcp1250", Encoding::Windows1250 },
    { "windows1251", Encoding::Windows1251 },
    { "cp1251", Encoding::Windows1251 },
    { "xcp1251", Encoding::Windows1251 },
    { "windows1252", Encoding::Windows1252 },
    { "cp1252", Encoding::Windows1252 },
    { "xcp1252", Encoding::Windows1252 },
    { "iso88591", Encoding::Iso8859_1 },
    { "latin1", Encoding::Iso8859_1 },
    { "l1", Encoding::Iso8859_1 },
    { "isoir100", Encoding::Iso8859_1 },
    { "cp819", Encoding::Iso8859_1 },
    { "csisolatin1", Encoding::Iso8859_1 },
    { "iso88592", Encoding::Iso8859_2 },
    { "latin2", Encoding::Iso8859_2 },
    { "l2", Encoding::Iso8859_2 },
    { "isoir101", Encoding::Iso8859_2 },
    { "csisolatin2", Encoding::Iso8859_2 },
    { "iso885915", Encoding::Iso8859_15 },
    { "latin9", Encoding::Iso8859_15 },
    { "l9", Encoding::Iso8859_15 },
    { "csisolatin9", Encoding::Iso8859_15 },
    { "koi8r", Encoding::Koi8R },
    { "koi8", Encoding::Koi8R },
    { "cskoi8r", Encoding::Koi8R },
};

// Closes an iconv descriptor on every way out.
class Converter
{
public:
    // iconv_open returns (iconv_t)-1 when it cannot convert between the two names, and ok() tests
    // for exactly that value.
    Converter(const char *to, const char *from)
        : m_cd(::iconv_open(to, from))
    {
    }
    // Only a descriptor that actually opened is closed.
    ~Converter()
    {
        if (ok())
            ::iconv_close(m_cd);
    }
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;
    bool ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

    // Converts what it can; returns the bytes of `in` left (0: all of it). errno says why it
    // stopped.
    std::size_t convert(std::string_view in, std::string &out)
    {
        // iconv takes char** even for its input, so the const has to be cast away here.
        char *inPtr = const_cast<char *>(in.data());
        std::size_t inLeft = in.size();
        // Output passes through a fixed buffer. When it fills, iconv stops with E2BIG, and the
        // loop appends what was written and resumes from where inPtr and inLeft were left.
        char buffer[4096];
        for (;;) {
            char *outPtr = buffer;
            std::size_t outLeft = sizeof buffer;
            const std::size_t done = ::iconv(m_cd, &inPtr, &inLeft, &outPtr, &outLeft);
            // errno is saved right after iconv, so that the append, which may allocate, cannot
            // change it before it is read.
            const int error = errno;
            out.append(buffer, outPtr);
            // Any result other than -1 means the whole input was converted.
            if (done != static_cast<std::size_t>(-1)) {
                // Flushes any shift state.
                outPtr = buffer;
                outLeft = sizeof buffer;
                ::iconv(m_cd, nullptr, nullptr, &outPtr, &outLeft);
                out.append(buffer, outPtr);
                return 0;
            }
            // Any other error, such as an invalid sequence or a character cut off at the end,
            // leaves inLeft counting from the offending byte. errno is restored so the caller can
            // see why.
            if (error != E2BIG) {
                errno = error;
                return inLeft;
            }
        }
    }

private:
    iconv_t m_cd;
};

// Drops '-', '_', '.' and ' ' and lowercases ASCII letters only, so "EUC-KR" becomes "euckr" and
// "ISO_8859-1" becomes "iso88591".
std::string normalizedLabel(std::string_view label)
{
    std::string key;
    for (const char c : label) {
        if (c == '-' || c == '_' || c == '.' || c == ' ')
            continue;
        key += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    }
    return key;
}

bool inRange(unsigned char byte, unsigned char low, unsigned char high)
{
    return byte >= low && byte <= high;
}

} // namespace

// A span over the static table, valid for the program's lifetime.
std::span<const Encoding> LegacyEncodings()
{
    return kLegacy;
}

std::string_view EncodingName(Encoding encoding)
{
    return info(encoding).name;
}

// A linear scan over kLabels; a label that matches no entry gives nullopt.
std::optional<Encoding> LegacyEncodingFromLabel(std::string_view label)
{
    const std::string key = normalizedLabel(label);
    for (const Label &entry : kLabels) {
        if (entry.label == key)
            return entry.encoding;
    }
    return std::nullopt;
}

Encoding LocaleLegacyEncoding()
{
    // The codeset of the current LC_CTYPE locale. A codeset that is missing or not in kLabels
    // gives Bytes, and so does UTF-8.
    const char *codeset = ::nl_langinfo(CODESET);
    if (!codeset)
        return Encoding::Bytes;
    return LegacyEncodingFromLabel(codeset).value_or(Encoding::Bytes);
}

// Accepts only shortest forms, no surrogates and nothing above U+10FFFF. Leads 0x80–0xC1 and
// 0xF5–0xFF are rejected.
bool IsValidUtf8(std::string_view bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const auto *end = p + bytes.size();
    while (p < end) {
        // ASCII eight bytes at a time: most text is mostly ASCII.
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            if (word & 0x8080808080808080ull)
                break;
            p += 8;
        }
        if (p == end)
            break;
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        std::size_t length;
        // Only the second byte's range depends on the lead. For example, E0 80..9F would encode a
        // code point below U+0800, which is overlong, so E0 requires A0..BF.
        unsigned char low = 0x80, high = 0xBF; // the range of the second byte
        if (inRange(c, 0xC2, 0xDF)) {
            length = 2;
        } else if (inRange(c, 0xE0, 0xEF)) {
            length = 3;
            if (c == 0xE0)
                low = 0xA0; // overlong
            else if (c == 0xED)
                high = 0x9F; // surrogates
        } else if (inRange(c, 0xF0, 0xF4)) {
            length = 4;
            // F0 80..8F would encode a code point below U+10000, which is overlong.
            if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F; // above U+10FFFF
        } else {
            return false;
        }
        // A sequence cut short by the end of the input counts as invalid.
        if (std::size_t(end - p) < length || !inRange(p[1], low, high))
            return false;
        for (std::size_t i = 2; i < length; ++i) {
            if (!inRange(p[i], 0x80, 0xBF))
                return false;
        }
        p += length;
    }
    return true;
}

namespace {

// The bytes a UTF-8 sequence starting with `lead` takes (1 for a byte that starts none).
std::size_t sequenceLength(unsigned char lead)
{
    if (inRange(lead, 0xC2, 0xDF))
        return 2;
    if (inRange(lead, 0xE0, 0xEF))
        return 3;
    if (inRange(lead, 0xF0, 0xF4))
        return 4;
    return 1;
}

} // namespace

// Keeps validity across pieces, holding the bytes of a character that a piece cut off in
// m_pending. Once the check fails, m_valid stays false for every later piece.
bool Utf8Check::feed(std::string_view bytes)
{
    // First the character the last piece cut off.
    while (m_valid && m_pendingSize != 0 && !bytes.empty()) {
        m_pending[m_pendingSize++] = bytes.front();
        bytes.remove_prefix(1);
        if (m_pendingSize == sequenceLength(static_cast<unsigned char>(m_pending[0]))) {
            m_valid = IsValidUtf8(std::string_view(m_pending, m_pendingSize));
            m_pendingSize = 0;
        }
    }
    if (!m_valid || bytes.empty())
        return m_valid;
    // A sequence begun in the last three bytes and longer than what is left waits for the
    // next piece.
    std::size_t whole = bytes.size();
    // Looks back at most three bytes for a lead. For a piece ending F0 9F 98, backs 1 and 2 are
    // continuation bytes and back 3 is F0, whose length of 4 exceeds 3, so those three bytes wait.
    // If all three are continuation bytes, the whole piece is validated.
    for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
        const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if ((byte & 0xC0) == 0x80)
            continue; // a continuation byte: its lead lies further back
        if (sequenceLength(byte) > back)
            whole = bytes.size() - back;
        break;
    }
    m_valid = IsValidUtf8(bytes.substr(0, whole));
    if (m_valid) {
        m_pendingSize = bytes.size() - whole;
        // Held only while the piece so far is valid; at most three bytes are copied.
        bytes.copy(m_pending, m_pendingSize, whole);
    }
    return m_valid;
}

// A result with size 0 means no mark; the size is the number of mark bytes to skip.
ByteOrderMark FindByteOrderMark(std::string_view bytes)
{
    const auto starts = [&](std::string_view mark) { return bytes.starts_with(mark); };
    using namespace std::string_view_literals;
    if (starts("\xEF\xBB\xBF"sv))
        return { Encoding::Utf8, 3 };
    // UTF-32LE's mark begins with UTF-16LE's: tested first.
    if (starts("\xFF\xFE\0\0"sv))
        return { Encoding::Utf32LE, 4 };
    if (starts("\0\0\xFE\xFF"sv))
        return { Encoding::Utf32BE, 4 };
    if (starts("\xFF\xFE"sv))
        return { Encoding::Utf16LE, 2 };
    if (starts("\xFE\xFF"sv))
        return { Encoding::Utf16BE, 2 };
    return {};
}

// A byte order mark decides first. Otherwise valid UTF-8, which includes plain ASCII, gives Utf8,
// and with Bytes as the legacy choice even invalid text gives Utf8.
Encoding DetectEncoding(std::string_view bytes, Encoding legacy)
{
    const ByteOrderMark mark = FindByteOrderMark(bytes);
    if (mark.size != 0)
        return mark.encoding;
    if (legacy == Encoding::Bytes || IsValidUtf8(bytes))
        return Encoding::Utf8;
    return legacy;
}

// `text` is UTF-8. Bytes and Utf8 have no iconv name, so the text is copied as it is. Anything
// else fails on invalid input, or when iconv cannot represent a character, in which case `out` may
// hold a partial result.
bool EncodeText(std::string_view text, Encoding to, std::string &out)
{
    out.clear();
    const char *name = info(to).iconvName;
    if (!name) {
        out.assign(text);
        return true;
    }
    if (!IsValidUtf8(text))
        return false;
    Converter converter(name, "UTF-8");
    return converter.ok() && converter.convert(text, out) == 0;
}

// When the decoder cannot be opened, the raw bytes are returned unchanged.
std::string DecodeForDisplay(std::string_view bytes, Encoding from)
{
    const char *name = info(from).iconvName;
    if (!name)
        return std::string(bytes);
    Converter converter("UTF-8", name);
    std::string out;
    if (!converter.ok())
        return std::string(bytes);
    out.reserve(bytes.size() * 2);
    while (!bytes.empty()) {
        const std::size_t left = converter.convert(bytes, out);
        if (left == 0)
            break;
        // A byte that does not decode (or an incomplete character at the end) shows as one
        // replacement character; decoding goes on after it.
        out += "\xEF\xBF\xBD";
        // `left` counts from the byte that failed, and decoding resumes one byte past it. For
        // example, with 10 bytes and 4 left, the failing byte sits at index 6 and decoding goes on
        // from index 7.
        bytes = bytes.substr(bytes.size() - left + 1);
    }
    return out;
}

// UTF-16 and UTF-32 use code-unit alignment. Multibyte legacy encodings use step() together with
// m_syncBelow. Every other encoding is Kind::Any, where every offset is a boundary.
CharBoundaries::CharBoundaries(Encoding encoding)
{
    switch (encoding) {
    case Encoding::Utf16LE:
    case Encoding::Utf16BE:
        m_kind = Kind::Unit2;
        break;
    case Encoding::Utf32LE:
    case Encoding::Utf32BE:
        m_kind = Kind::Unit4;
        break;
    // Below these bytes no encoding puts a trail byte: each is a character of its own.
    case Encoding::Gb18030:
        m_kind = Kind::Gb18030;
        m_syncBelow = 0x30;
        break;
    case Encoding::Big5:
        m_kind = Kind::Big5;
        m_syncBelow = 0x40;
        break;
    case Encoding::ShiftJis:
        m_kind = Kind::ShiftJis;
        m_syncBelow = 0x40;
        break;
    case Encoding::EucJp:
        m_kind = Kind::EucJp;
        m_syncBelow = 0x80;
        break;
    case Encoding::EucKr:
        m_kind = Kind::EucKr;
        m_syncBelow = 0x41;
        break;
    default:
        m_kind = Kind::Any;
        break;
    }
}

// The length of the character at `at`, by the structure of lead and trail bytes (a pair that
// has the shape of a character but no mapping is still one character: its trail byte must
// not be matched as ASCII). A byte that begins nothing is one character.
std::size_t CharBoundaries::step(std::string_view text, std::size_t at) const
{
    // A byte past the end reads as 0, which no lead or trail range accepts, so a truncated
    // character counts as one byte.
    const auto byte = [&](std::size_t i) -> unsigned char {
        return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0;
    };
    const unsigned char lead = byte(0);
    // An ASCII lead, or the input's last byte, is always a single character.
    if (lead < 0x80 || at + 1 >= text.size())
        return 1;
    const unsigned char trail = byte(1);
    switch (m_kind) {
    case Kind::Gb18030:
        if (!inRange(lead, 0x81, 0xFE))
            return 1;
        // The four-byte GB18030 form alternates lead-range bytes with ASCII digits.
        if (inRange(trail, 0x30, 0x39))
            return inRange(byte(2), 0x81, 0xFE) && inRange(byte(3), 0x30, 0x39) ? 4 : 1;
        return inRange(trail, 0x40, 0x7E) || inRange(trail, 0x80, 0xFE) ? 2 : 1;
    case Kind::Big5:
        return inRange(lead, 0x81, 0xFE)
                && (inRange(trail, 0x40, 0x7E) || inRange(trail, 0xA1, 0xFE))
            ? 2
            : 1;
    case Kind::ShiftJis:
        return (inRange(lead, 0x81, 0x9F) || inRange(lead, 0xE0, 0xFC))
                && (inRange(trail, 0x40, 0x7E) || inRange(trail, 0x80, 0xFC))
            ? 2
            : 1;
    case Kind::EucJp:
        if (lead == 0x8F)
            return inRange(trail, 0xA1, 0xFE) && inRange(byte(2), 0xA1, 0xFE) ? 3 : 1;
        return (lead == 0x8E || inRange(lead, 0xA1, 0xFE)) && inRange(trail, 0xA1, 0xFE) ? 2 : 1;
    case Kind::EucKr:
        return inRange(lead, 0x81, 0xFE)
                && (inRange(trail, 0x41, 0x5A) || inRange(trail, 0x61, 0x7A)
                    || inRange(trail, 0x81, 0xFE))
            ? 2
            : 1;
    default:
        return 1;
    }
}

// Answers whether `offset` begins a character and stores the nearest boundary found in m_known. A
// later offset at or past m_known starts from there, and an earlier offset restarts from 0.
bool CharBoundaries::Cursor::at(std::size_t offset)
{
    switch (m_rule.m_kind) {
    case Kind::Any:
        return true;
    case Kind::Unit2:
        return offset % 2 == 0;
    case Kind::Unit4:
        return offset % 4 == 0;
    default:
        break;
    }
    // Back to the nearest byte that is a character of its own, or to the last boundary
    // known, then forward character by character.
    const std::size_t lower = offset >= m_known ? m_known : 0;
    std::size_t from = offset;
    // Each byte below m_syncBelow is a whole character, so the position right after one is a
    // boundary. For example, in Shift_JIS with the bytes 31 82 A0 and offset 2, `from` backs up to
    // 1, step(1) gives 2, and pos becomes 3. Offset 2 is therefore inside a character, and m_known
    // becomes 1.
    while (from > lower && static_cast<unsigned char>(m_text[from - 1]) >= m_rule.m_syncBelow)
        --from;
    std::size_t last = from;
    std::size_t pos = from;
    while (pos < offset) {
        last = pos;
        pos += m_rule.step(m_text, pos);
    }
    m_known = pos == offset ? offset : last;
    return pos == offset;
}

// Works on a copy, so this cursor's m_known stays at `begin` and is not moved out to `end`.
bool CharBoundaries::Cursor::spans(std::size_t begin, std::size_t end)
{
    if (!at(begin))
        return false;
    // The end is looked up from the beginning without moving this cursor past the next
    // candidate, which may begin inside this match.
    Cursor ahead = *this;
    return ahead.at(end);
}

// Unit kinds round down to a multiple of 2 or 4. For the other kinds a failed at() leaves m_known
// on the boundary just before `offset`.
std::size_t CharBoundaries::Cursor::floor(std::size_t offset)
{
    switch (m_rule.m_kind) {
    case Kind::Any:
        return offset;
    case Kind::Unit2:
        return offset & ~std::size_t(1);
    case Kind::Unit4:
        return offset & ~std::size_t(3);
    default:
        break;
    }
    // at() leaves the boundary before a non-boundary as the last one known.
    return at(offset) ? offset : m_known;
}

// The first break found decides the style, and bytes without any break give LF.
LineBreak DetectLineBreak(std::string_view bytes, Encoding encoding)
{
    std::size_t unit = 1;
    std::size_t low = 0; // where the code unit's value byte sits
    switch (encoding) {
    case Encoding::Utf16LE:
        unit = 2;
        break;
    case Encoding::Utf16BE:
        unit = 2;
        low = 1;
        break;
    case Encoding::Utf32LE:
        unit = 4;
        break;
    case Encoding::Utf32BE:
        unit = 4;
        low = 3;
        break;
    default:
        break;
    }
    // Returns -1 unless every byte of the unit other than `low` is zero, so U+010A in UTF-16 is
    // not taken for LF.
    const auto unitAt = [&](std::size_t i) -> int {
        if (i + unit > bytes.size())
            return -1;
        for (std::size_t k = 0; k < unit; ++k) {
            if (k != low && bytes[i + k] != 0)
                return -1;
        }
        return static_cast<unsigned char>(bytes[i + low]);
    };
    if (unit == 1) {
        // CR and LF are never part of another character in the encodings offered.
        const std::size_t i = bytes.find_first_of("\r\n");
        if (i == std::string_view::npos || bytes[i] == '\n')
            return LineBreak::LF;
        // A CR on the last byte given counts as CR, even if an LF follows later in the input.
        return i + 1 < bytes.size() && bytes[i + 1] == '\n' ? LineBreak::CRLF : LineBreak::CR;
    }
    // The bytes are walked in whole units. For example, UTF-16LE 0D 00 0A 00 gives CRLF.
    for (std::size_t i = 0; i + unit <= bytes.size(); i += unit) {
        const int c = unitAt(i);
        if (c == '\n')
            return LineBreak::LF;
        if (c == '\r')
            return unitAt(i + unit) == '\n' ? LineBreak::CRLF : LineBreak::CR;
    }
    return LineBreak::LF;
}

// A byte search, so it only makes sense for single-byte or UTF-8 text.
bool HasLineBreak(std::string_view text)
{
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// CRLF counts as one break, and a lone CR or LF counts as one break each. Every break becomes
// `style`, so "a\r\nb\rc\n" with LF gives "a\nb\nc\n".
std::string WithLineBreaks(std::string_view text, LineBreak style)
{
    const std::string_view breakText = style == LineBreak::LF ? "\n"
        : style == LineBreak::CRLF                            ? "\r\n"
                                                              : "\r";
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            out += breakText;
        } else if (text[i] == '\n') {
            out += breakText;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace orvane
