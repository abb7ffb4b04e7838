/*
 * Validates UTF-8 and turns text into JSON. One decoder, sequenceLength, decides for both
 * isValidUtf8 and appendJsonString how many bytes form a valid character. A name judged valid is
 * therefore written byte for byte, and a message is written with U+FFFD in place of each bad byte.
 * appendJsonName chooses between a text object and a base64 bytes object on that same test.
 * isoDate formats a timestamp in local time with its UTC offset.
 */
#include "cli/json_text.h"

#include <cstdio>
#include <ctime>

namespace orvane::cli {

namespace {

// The length of the valid UTF-8 sequence at `at`, or 0 (overlong forms, surrogates and
// code points past U+10FFFF are not valid).
std::size_t sequenceLength(std::string_view bytes, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80)
        return 1;
    std::size_t length;
    unsigned min;
    unsigned code;
    // The lead byte's high bits give the length and its low bits begin the code point: 0xC3 0xA9
    // gives length 2 and code 3 << 6 | 0x29 = 0xE9.
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        min = 0x80;
        code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        min = 0x800;
        code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        min = 0x10000;
        code = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the input counts as invalid, so nothing past the end is
    // read.
    if (at + length > bytes.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        code = code << 6 | (byte(at + i) & 0x3F);
    }
    // The minimum rejects overlong forms: 0xC0 0x80 decodes to 0, which is below 0x80.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

} // namespace

bool isValidUtf8(std::string_view bytes)
{
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t length = sequenceLength(bytes, at);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

void appendJsonString(std::string &out, std::string_view text)
{
    out += '"';
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = sequenceLength(text, at);
        // An invalid byte is replaced on its own and decoding resumes at the next byte, so one bad
        // byte never swallows the valid text after it.
        if (length == 0) {
            out += "\xEF\xBF\xBD"; // U+FFFD
            ++at;
            continue;
        }
        const char c = text[at];
        if (length > 1) {
            out.append(text.substr(at, length));
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
            out += escaped;
        } else {
            out += c;
        }
        at += length;
    }
    out += '"';
}

void appendJsonName(std::string &out, std::string_view name)
{
    if (isValidUtf8(name)) {
        out += "{\"text\":";
        appendJsonString(out, name);
    } else {
        out += "{\"bytes\":\"";
        out += base64(name);
        out += '"';
    }
    out += '}';
}

std::string base64(std::string_view bytes)
{
    static constexpr char kDigits[]
        = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Each group of three bytes, even a partial one, makes four digits: 5 bytes reserve 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
        out += kDigits[v >> 18 & 63];
        out += kDigits[v >> 12 & 63];
        out += kDigits[v >> 6 & 63];
        out += kDigits[v & 63];
    }
    // Leftover bytes are padded: one byte gives two digits and "==", two give three digits and
    // "=". For 5 bytes the loop ends at i = 3, which takes the second branch.
    if (i + 1 == bytes.size()) {
        const unsigned v = at(i) << 16;
        out += kDigits[v >> 18 & 63];
        out += kDigits[v >> 12 & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        const unsigned v = at(i) << 16 | at(i + 1) << 8;
        out += kDigits[v >> 18 & 63];
        out += kDigits[v >> 12 & 63];
        out += kDigits[v >> 6 & 63];
        out += '=';
    }
    return out;
}

std::string isoDate(std::int64_t secondsSinceEpoch)
{
    const std::time_t time = static_cast<std::time_t>(secondsSinceEpoch);
    std::tm local {};
    // If localtime_r cannot convert the time, the result is an empty string.
    if (!::localtime_r(&time, &local))
        return {};
    char text[48];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    // tm_gmtoff is in seconds east of UTC: -19800 gives 330 minutes, written as -05:30.
    const long offset = local.tm_gmtoff;
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    std::snprintf(text + length, sizeof text - length, "%c%02ld:%02ld", offset < 0 ? '-' : '+',
                  minutes / 60, minutes % 60);
    return text;
}

} // namespace orvane::cli
