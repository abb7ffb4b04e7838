/*
 * Passes a typed mask and a name unchanged to the text checks.
 */
#include "run/input_checks.h"

#include "text/text_encoding.h"

namespace orvane {

std::vector<MaskEntryProblem> CheckMask(std::string_view mask)
{
    return FindMaskProblems(mask);
}

bool IsUtf8Name(std::string_view name)
{
    return IsValidUtf8(name);
}

} // namespace orvane
