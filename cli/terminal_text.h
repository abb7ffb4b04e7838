#pragma once

// Names shown on a terminal. A file name may hold escape sequences (ESC, BEL, CSI...) that a
// terminal would act on: clear the screen, set the title, move the cursor. On a terminal
// such a name is written the way GNU ls writes it (its shell-escape style): printable parts
// in single quotes, control characters as $'\033', $'\n'..., so the text is both harmless and
// what a shell would take back as the name. Names without control characters, and every
// name written to a pipe or file, go out as they are.

#include <string>
#include <string_view>

namespace orvane::cli {

// True when `text` holds a byte a terminal could act on: C0 controls, DEL, C1 controls
// (U+0080..U+009F) or bytes that are not UTF-8.
bool needsTerminalQuoting(std::string_view text);
// Appends `name`, quoted as above when needsTerminalQuoting().
void appendTerminalName(std::string &out, std::string_view name);
// `text` with every control character written as \NNN (octal): for messages, whose prose
// must stay readable, where a name inside may hold anything.
std::string terminalSafe(std::string_view text);

} // namespace orvane::cli
