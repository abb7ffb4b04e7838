/*
 * Decides which bytes a terminal could act on and rewrites them as inert text. printableAt is the
 * single test, used by needsTerminalQuoting for the quick check, by appendTerminalName for
 * shell-style quoting of names, and by terminalSafe for octal escapes in messages. A name that
 * passes the check is appended untouched, so only names holding such bytes pay for quoting.
 */
#include "cli/terminal_text.h"

namespace orvane::cli {

namespace {

// Length of the UTF-8 sequence at `at` that shows as text, or 0 for a byte a terminal could
// act on (a control, or not UTF-8).
std::size_t printableAt(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x20 || lead == 0x7F)
        return 0;
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    std::uint32_t code = 0;
    // The lead ranges leave out 0xC0, 0xC1 and anything above 0xF4, which never begin a valid
    // sequence, so two-byte overlong forms need no later check.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    if (at + length > text.size())
        return 0;
    // Each continuation byte adds six bits: 0xC2 0x85 decodes to 0x85, a C1 control, which the
    // check below rejects.
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        code = code << 6 | (byte(at + i) & 0x3F);
    }
    // Overlong forms, surrogates, beyond U+10FFFF and the C1 controls are not text.
    if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF))
        || (code >= 0xD800 && code <= 0xDFFF) || (code >= 0x80 && code <= 0x9F))
        return 0;
    return length;
}

void appendOctal(std::string &out, unsigned char c)
{
    out += '\\';
    // Three octal digits cover any byte: 0x1B gives \033, since 27 >> 6 is 0, 27 >> 3 & 7 is 3 and
    // 27 & 7 is 3.
    out += static_cast<char>('0' + (c >> 6));
    out += static_cast<char>('0' + (c >> 3 & 7));
    out += static_cast<char>('0' + (c & 7));
}

} // namespace

bool needsTerminalQuoting(std::string_view text)
{
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = printableAt(text, at);
        if (length == 0)
            return true;
        at += length;
    }
    return false;
}

void appendTerminalName(std::string &out, std::string_view name)
{
    if (!needsTerminalQuoting(name)) {
        out += name;
        return;
    }
    // Quoting alternates between runs. Printable runs go inside single quotes, and a quote inside
    // one becomes '\'' (close, escaped quote, reopen). Control runs go inside $'...'. For example,
    // a, ESC, b is written as 'a'$'\033''b', which a shell reads back as the same name.
    bool quoted = false; // inside '...'
    for (std::size_t at = 0; at < name.size();) {
        const std::size_t length = printableAt(name, at);
        if (length > 0) {
            if (!quoted)
                out += '\'';
            quoted = true;
            if (name[at] == '\'')
                out += "'\\''";
            else
                out.append(name.substr(at, length));
            at += length;
            continue;
        }
        if (quoted)
            out += '\'';
        quoted = false;
        out += "$'";
        // A run of controls in one $'...'.
        while (at < name.size() && printableAt(name, at) == 0) {
            const auto c = static_cast<unsigned char>(name[at++]);
            switch (c) {
            case '\a':
                out += "\\a";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\v':
                out += "\\v";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                appendOctal(out, c);
            }
        }
        // Closes the $'...' run; the next printable byte opens a fresh single-quoted run.
        out += '\'';
    }
    if (quoted)
        out += '\'';
}

std::string terminalSafe(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    // There is no quoting here: each byte that fails the test becomes its own \NNN, so a newline
    // inside a message reads as \012 and the prose around it stays as it is.
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = printableAt(text, at);
        if (length == 0) {
            appendOctal(out, static_cast<unsigned char>(text[at++]));
        } else {
            out.append(text.substr(at, length));
            at += length;
        }
    }
    return out;
}

} // namespace orvane::cli
