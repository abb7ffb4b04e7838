#pragma once

// One action prepared for every encoding and line-break style a run's files may come in:
// each file gets the rewriter whose texts are in its own encoding (and, when asked, whose
// inserted line breaks are its own), so the search and the rewrite stay byte matches on the
// file as it is.

#include "text/text_encoding.h"
#include "text/text_rewrite.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

struct TextOptions
{
    // The encoding of files that have no byte-order mark and are not valid UTF-8; Bytes
    // matches them byte for byte as UTF-8 texts.
    Encoding legacy = Encoding::Bytes;
    // A line break in the find and end texts matches one of any style (CRLF, LF or CR); one
    // in the inserted text is written as the file's first line break is.
    bool anyLineBreak = false;
};

class FileRewriters
{
public:
    FileRewriters(ActionKind action, std::string_view find, std::string_view insertText,
                  std::string_view endText, TextOptions options = {});
    FileRewriters(const FileRewriters &) = delete;
    FileRewriters &operator=(const FileRewriters &) = delete;

    struct Choice
    {
        const ActionRewriter *rewriter = nullptr; // never null
        Encoding encoding = Encoding::Utf8;
        // The action would write a text this encoding has no characters for: a file it
        // matches must be refused, never written with a substitute.
        bool insertUnwritable = false;
    };
    // The rewriter for a file's whole content.
    Choice forText(std::string_view text) const;

    ActionKind action() const { return m_action; }
    const TextOptions &options() const { return m_options; }

private:
    struct Entry
    {
        std::unique_ptr<ActionRewriter> rewriter;
        bool insertUnwritable = false;
    };
    const Entry &entry(Encoding encoding, LineBreak style) const;
    Entry build(std::string_view find, std::string_view insertText, std::string_view endText,
                Encoding encoding) const;

    ActionKind m_action;
    TextOptions m_options;
    bool m_styled = false; // the texts hold line breaks that match any style
    // [encoding slot][line-break style]; slot 0 is UTF-8 (and bytes as they are).
    std::vector<Entry> m_entries;
};

// Why a matched file was left as it was: "the new text can't be written in windows-1252:
// not changed".
std::string UnwritableText(Encoding encoding);

} // namespace orvane
