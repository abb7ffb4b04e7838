#include "run/rewrite_committer.h"

#include <algorithm>
#include <utility>

namespace orvane {

namespace {

// Hands held descriptors to the batcher, which closes each once its folder's sync is over.
std::vector<int> handOver(std::vector<platform::UniqueFd> &held)
{
    std::vector<int> fds;
    fds.reserve(held.size());
    for (platform::UniqueFd &fd : held)
        fds.push_back(fd.release());
    held.clear();
    return fds;
}

} // namespace

RewriteCommitter::RewriteCommitter(RunSink &sink)
    : m_sink(sink)
{
}

RewriteCommitter::~RewriteCommitter()
{
    settle();
    // A run cut short by an exception: its folder's sync never came; m_replacedOpen closes.
}

void RewriteCommitter::settle()
{
    // Every folder sync is over before a closer set here goes: it takes their originals.
    std::vector<platform::FsError> ignored;
    m_durability.takeFailures(ignored, true);
    m_durability.setCloser(nullptr);
}

void RewriteCommitter::setShares(std::size_t syncing, std::size_t held)
{
    m_durability.setFolderLimit(syncing);
    m_heldLimit = std::max<std::size_t>(held, 1);
    m_durability.setHeldLimit(m_heldLimit);
}

bool RewriteCommitter::install(FilePipeline &pipeline, FilePipeline::Slot &slot,
                               platform::FsError &error)
{
    // A safety copy's removal is made durable with the folder's renames (holdReplaced).
    slot.rewrite.setSyncsCopyRemoval(false);
    if (!pipeline.makeDurable(slot, error) || !slot.rewrite.install(error)) {
        slot.rewrite.abandon();
        return false;
    }
    return true;
}

void RewriteCommitter::holdReplaced(const platform::Folder &listedIn,
                                    const platform::Folder &dataFolder,
                                    platform::SafeRewrite &rewrite, std::uint64_t device)
{
    // The replaced original, or an in-place rewrite's removed safety copy.
    const bool inPlace = rewrite.mode() == platform::RewriteMode::InPlace;
    if (inPlace && rewrite.syncsCopyRemoval())
        return;
    platform::UniqueFd replaced(inPlace ? rewrite.takeSafetyCopyFd() : rewrite.takeReplacedFd());
    if (&dataFolder != &listedIn) {
        // A link's target, renamed in its own folder.
        std::vector<int> held;
        if (replaced)
            held.push_back(replaced.release());
        if (!m_durability.syncFolder(dataFolder, device, m_error, &held))
            report(m_error);
        return;
    }
    if (m_renamedIn && (m_renamedIn != &listedIn || m_renamedDevice != device))
        syncPending();
    m_renamedIn = &listedIn; // synced once, after the folder's files
    m_renamedDevice = device;
    if (replaced)
        m_replacedOpen.push_back(std::move(replaced));
    if (m_replacedOpen.size() >= m_heldLimit)
        syncPending();
}

void RewriteCommitter::syncPending()
{
    // Makes the folder's renames durable, once for all its files.
    if (!m_renamedIn)
        return;
    // In the background, while the run goes on.
    std::vector<int> held = handOver(m_replacedOpen);
    if (!m_durability.syncFolder(*m_renamedIn, m_renamedDevice, m_error, &held))
        report(m_error);
    m_renamedIn = nullptr;
    reportSyncFailures(false);
}

void RewriteCommitter::reportSyncFailures(bool wait)
{
    m_durability.takeFailures(m_syncErrors, wait);
    for (platform::FsError &error : m_syncErrors)
        report(error);
    m_syncErrors.clear();
}

void RewriteCommitter::report(const platform::FsError &error)
{
    m_sink.failure(RunFailure { error.path, error.reason });
    m_error.clear();
}

} // namespace orvane
