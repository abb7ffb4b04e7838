#pragma once

// What a front end checks in what a user typed, before a run starts. The checks themselves
// are text work; front ends reach them here, as they reach the rest of the engine.

#include "text/mask_check.h"

#include <string_view>
#include <vector>

namespace orvane {

// The entries of a mask that can never pass the files they were meant for, in order; none
// for a mask that is fine.
std::vector<MaskEntryProblem> CheckMask(std::string_view mask);

// Whether a name is valid UTF-8: the only encoding a text box holds a name in unchanged.
bool IsUtf8Name(std::string_view name);

} // namespace orvane
