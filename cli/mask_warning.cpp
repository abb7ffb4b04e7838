/*
 * Prints one warning line to the stream for each problem that FindMaskProblems reports in the mask
 * and returns their count, leaving the mask unchanged.
 */
#include "cli/mask_warning.h"

#include "text/mask_check.h"

namespace orvane::cli {

int warnAboutMask(std::string_view mask, std::FILE *stream)
{
    const std::vector<MaskEntryProblem> problems = FindMaskProblems(mask);
    for (const MaskEntryProblem &problem : problems)
        std::fprintf(stream, "orvane-replace-cli: warning: %s\n",
                     DescribeMaskProblem(problem).c_str());
    return static_cast<int>(problems.size());
}

} // namespace orvane::cli
