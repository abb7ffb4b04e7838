#pragma once

// Warns on stderr about mask entries that can never match; the run goes on with the mask as
// given, as the window's does.

#include <cstdio>
#include <string_view>

namespace orvane::cli {

// One "orvane-replace-cli: warning: ..." line per entry; returns how many were written.
int warnAboutMask(std::string_view mask, std::FILE *stream);

} // namespace orvane::cli
