#pragma once

// The little JSON the command line writes: strings escaped, and names carried losslessly.
// A name that is valid UTF-8 is written as {"text": "..."}; any other is written as
// {"bytes": "<base64 of the raw bytes>"}, as ripgrep does, so a strict parser reads every
// record and nothing of a name is lost or guessed.

#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::cli {

bool isValidUtf8(std::string_view bytes);
// A JSON string; bytes that are not valid UTF-8 become U+FFFD (for messages, not names).
void appendJsonString(std::string &out, std::string_view text);
// {"text": ...} or {"bytes": ...}.
void appendJsonName(std::string &out, std::string_view name);
std::string base64(std::string_view bytes);
// Local time in ISO 8601 with its offset, e.g. "2026-12-12T14:05:58+01:00".
std::string isoDate(std::int64_t secondsSinceEpoch);

} // namespace orvane::cli
