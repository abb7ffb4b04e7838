#pragma once

// What an action would do to one file's text, with nothing written: whether it matches, the
// occurrences it would handle, the size the file would have and, when asked, the changes as
// unified-diff hunks. Previews and counts share the rewrite's own matching, so they show
// exactly what a writing run does.

#include "run/batch_run.h"
#include "text/text_rewrite.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace orvane {

struct FileLook
{
    bool matched = false;
    std::int64_t matches = 0;
    std::int64_t newSize = 0;
    std::string hunks; // only for RunPreview::Diff
};

// `countFinds`: Just Find counts every occurrence (else it stops at the first).
void lookAtFile(const ActionRewriter &rewriter, std::string_view text, RunPreview preview,
                bool countFinds, FileLook &look);

} // namespace orvane
