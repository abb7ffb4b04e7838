#pragma once

// What an action would do to one file's text, with nothing written: whether it matches, the
// occurrences it would handle, the size the file would have and, when asked, the changes as
// unified-diff hunks. Previews and counts share the rewrite's own matching, so they show
// exactly what a writing run does.

#include "platform/file_system.h"
#include "run/run_sink.h"
#include "run/run_types.h"
#include "text/file_rewriters.h"
#include "text/text_rewrite.h"
#include "text/unified_diff.h"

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
    // RunPreview::Diff of a file too large for its hunks to be held (kHeldDiffFile): they are
    // left for the walk to stream (streamChanges).
    bool largeDiff = false;
};

// Files larger than this get their diff streamed: its hunks can be several times the file.
constexpr std::size_t kHeldDiffFile = std::size_t(1) << 20;

// Writes the unified-diff hunks of what the action does to `text` to `writer`, in parts,
// holding no more than about a MiB of them at once (the action is applied twice: once to
// count, once to write). True when the action matched.
bool streamChanges(const ActionRewriter &rewriter, std::string_view text, DiffWriter &writer);

// The hunks of a file too large for a worker to hold (FileLook::largeDiff), made on the walk
// in its turn and given to `sink` as they come (whole, unless `inParts`), under the name
// `relativePath`. The file is read again and must be as it was read (`read`): otherwise, or
// when it can't be read, the failure is returned and nothing is shown.
platform::FsError StreamFileChanges(const platform::Folder &folder, const char *name,
                                    const platform::FileStat &read, const FileRewriters &rewriters,
                                    RunSink &sink, bool inParts, const std::string &relativePath);

// `countFinds`: Just Find counts every occurrence (else it stops at the first).
void lookAtFile(const ActionRewriter &rewriter, std::string_view text, RunPreview preview,
                bool countFinds, FileLook &look);

} // namespace orvane
