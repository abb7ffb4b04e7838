#pragma once

// Whether a file's first bytes say it is not text, so a run leaves it alone even where it holds
// the find text: rewriting a byte inside a shared library, an image or an archive breaks it.

#include <cstddef>
#include <string_view>

namespace orvane {

// How much of a file's start the test looks at (as git and grep do).
inline constexpr std::size_t kBinaryProbeBytes = 64 * 1024;

// True when `head` (a file's first bytes; more are ignored) holds a NUL byte, unless a
// UTF-16 or UTF-32 byte-order mark says it is text; or when it starts with the signature of
// a compressed, archive, image or document format that a text editor must never touch, even
// where no NUL comes early (a small PDF can be pure ASCII).
bool LooksBinary(std::string_view head);

} // namespace orvane
