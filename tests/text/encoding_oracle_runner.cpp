// Applies the engine to the cases encoding_oracle.py writes and compares every result with
// what Python's codecs gave. Prints each disagreement; exits 1 when there is one.

#include "text/file_rewriters.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

using namespace orvane;

namespace {

// A field is a decimal byte count on its own line, followed by exactly that many bytes with no
// separator, so fields may hold newlines and NULs; e.g. "3\nabc" gives "abc". Returns false when
// no count line is left. A count line that is not a number makes stoul throw.
bool readField(std::istream &in, std::string &value)
{
    std::string size;
    if (!std::getline(in, size))
        return false;
    value.resize(std::stoul(size));
    return bool(in.read(value.data(), std::streamsize(value.size())));
}

// Any unknown name falls back to JustFind.
ActionKind actionOf(const std::string &name)
{
    if (name == "replace")
        return ActionKind::ReplaceWith;
    if (name == "before")
        return ActionKind::InsertBefore;
    if (name == "after")
        return ActionKind::InsertAfter;
    if (name == "between")
        return ActionKind::InsertBetween;
    if (name == "delete")
        return ActionKind::Delete;
    return ActionKind::JustFind;
}

std::string shown(std::string_view bytes)
{
    std::string out;
    for (const unsigned char c : bytes) {
        // The backslash is escaped too, so a literal "\x" in the output always comes from this
        // function; e.g. byte 0x0a prints as \x0a.
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += char(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::cerr << "usage: encoding_oracle_runner CASES\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::string name, legacy, anyBreak, action, find, insert, end, data, status, expected;
    int cases = 0, failures = 0;
    // A case is ten fields in a fixed order. End of file before a name is the normal end; anywhere
    // else the case file is treated as truncated.
    while (readField(in, name)) {
        if (!readField(in, legacy) || !readField(in, anyBreak) || !readField(in, action)
            || !readField(in, find) || !readField(in, insert) || !readField(in, end)
            || !readField(in, data) || !readField(in, status) || !readField(in, expected)) {
            std::cerr << "truncated case file\n";
            return 2;
        }
        ++cases;
        const auto encoding = LegacyEncodingFromLabel(legacy);
        if (!encoding) {
            std::cerr << name << ": unknown encoding " << legacy << "\n";
            return 2;
        }
        const FileRewriters rewriters(actionOf(action), find, insert, end,
                                      TextOptions { *encoding, anyBreak == "1" });
        const FileRewriters::Choice choice = rewriters.forText(data);
        std::string got = "unmatched";
        std::string bytes = data;
        // When the find text matches but the chosen encoding cannot write the inserted text, the
        // expected status is "refused" with the bytes unchanged. Otherwise apply() decides, and
        // matches() must agree with it.
        if (choice.insertUnwritable && choice.rewriter->matches(data)) {
            got = "refused";
        } else {
            const ActionResult result = choice.rewriter->apply(data);
            if (result.matched) {
                got = "changed";
                bytes = result.newText;
            }
            if (result.matched != choice.rewriter->matches(data)) {
                got += " (matches() disagrees)";
            }
        }
        if (got != status || bytes != expected) {
            // Only the first 20 disagreements are printed, but all of them are counted.
            if (++failures <= 20) {
                std::cerr << "case " << name << " read as " << EncodingName(choice.encoding)
                          << "\n  find " << shown(find) << "  insert " << shown(insert) << "  end "
                          << shown(end) << "\n  file     " << shown(data) << "\n  expected "
                          << status << " " << shown(expected) << "\n  got      " << got << " "
                          << shown(bytes) << "\n";
            }
        }
    }
    std::cout << cases << " cases, " << failures << " disagree with Python's codecs\n";
    // A case file with no cases also exits 1, so an empty file cannot pass.
    return failures == 0 && cases > 0 ? 0 : 1;
}
