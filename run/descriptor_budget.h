#pragma once

// How one run shares out the descriptors the process may hold open. Everything the run keeps
// open beyond the file in hand is work done ahead or put off (folders listed ahead, files
// prepared ahead, replaced originals waiting to be closed, folders waiting for a sync), so
// each gets a share fixed at the start of the run, and what finds its share full does the
// work at once instead (closes or syncs itself, lists nothing further ahead). A low limit
// makes the run slower, never makes a file or folder fail with "Too many open files".

#include <cstddef>

namespace orvane {

struct DescriptorBudget
{
    std::size_t window = 1; // files the pipeline holds (each: the original and its temporary)
    std::size_t foldersAhead = 0; // folders opened and listed ahead of the walk
    std::size_t closing = 0; // replaced originals queued for the closing threads
    std::size_t syncing = 0; // folders queued for a background sync
    // Folders the walk keeps open on its way down, beside the search folder and the one it is
    // in: deeper trees close their oldest and reopen them, by name and checked, coming back.
    std::size_t depth = 0;
    // Folders that links of queued folders lead into (one each, shared by the links that lead
    // there): a link that finds none left is followed when the walk reaches it.
    std::size_t linkFolders = 0;

    // For a process that may open `limit` descriptors and holds `inUse` of them already.
    static DescriptorBudget forLimit(std::size_t limit, std::size_t inUse);
    // For this process now: its limit raised as far as it may be, less what is open.
    static DescriptorBudget forProcess();
};

} // namespace orvane
