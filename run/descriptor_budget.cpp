#include "run/descriptor_budget.h"

#include "platform/file_system.h"

#include <algorithm>

namespace orvane {

namespace {

// More than this does not make a run faster.
constexpr std::size_t kMaxWindow = 512;
constexpr std::size_t kMaxFoldersAhead = 64;
constexpr std::size_t kMaxClosing = 1024;
constexpr std::size_t kMaxSyncing = 16;
constexpr std::size_t kMaxDepth = 32;
constexpr std::size_t kMaxLinkFolders = 64;
// What the walk itself may hold beside the pipeline while on one file: a link's target and
// its folder, a rewrite of it, an in-place safety copy and its folder, a folder's sync.
constexpr std::size_t kWalkOwn = 6;
// The folders the walk holds whatever the depth: the search folder, the folder it is in, and
// one more while it enters a subfolder or reopens an ancestor it had closed.
constexpr std::size_t kWalkLevels = 3;

} // namespace

DescriptorBudget DescriptorBudget::forLimit(std::size_t limit, std::size_t inUse)
{
    // Left to the rest of the process: a window's threads open files of their own (icons,
    // fonts, the MIME database) while a run goes on.
    const std::size_t spare = 4 + std::min<std::size_t>(limit, 1 << 20) / 64;
    const std::size_t taken = inUse + spare + kWalkOwn + kWalkLevels;
    std::size_t free = limit > taken ? std::min<std::size_t>(limit - taken, 1 << 20) : 0;

    DescriptorBudget budget;
    budget.depth = std::min(kMaxDepth, free / 8);
    free -= budget.depth;
    budget.closing = std::min(kMaxClosing, free / 8);
    budget.syncing = std::min(kMaxSyncing, free / 16);
    budget.foldersAhead = std::min(kMaxFoldersAhead, free / 8);
    budget.linkFolders = std::min(kMaxLinkFolders, free / 16);
    free -= budget.closing + budget.syncing + budget.foldersAhead + budget.linkFolders;
    // The walk's own file is one of the window's: it is never smaller than one.
    budget.window = std::clamp<std::size_t>(free / 2, 1, kMaxWindow);
    return budget;
}

DescriptorBudget DescriptorBudget::forProcess()
{
    const std::size_t limit = platform::raiseOpenFileLimit();
    return forLimit(limit, platform::openDescriptorCount());
}

} // namespace orvane
