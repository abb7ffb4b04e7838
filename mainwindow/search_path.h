#pragma once

// The search path as typed: a leading "~" or "~user" names a home folder, as in a shell.

#include <string>
#include <string_view>

namespace orvane {

// "~" and "~/..." take $HOME (the account's home folder when HOME is not set); "~user" and
// "~user/..." take that user's home folder. Anything else, and a "~user" of no known user, is
// kept as typed, as a shell keeps it.
std::string ExpandHomeFolder(std::string_view typed);

} // namespace orvane
