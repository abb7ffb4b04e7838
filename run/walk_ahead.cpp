#include "run/walk_ahead.h"

#include "platform/rewrite_names.h"

#include <span>

namespace orvane {

using platform::EntryKind;
using platform::Folder;
using platform::FolderListing;

namespace {

// How far the walk lists ahead of itself: files queued for the workers (the folders opened
// and listed ahead, and the files the workers may have done, are shares of the descriptor
// budget). A sync made while the walk waits covers everything prepared by then, so the
// further the workers can go, the fewer and fuller the syncs.
constexpr std::size_t kFilesAhead = 2048;

} // namespace

WalkAhead::WalkAhead(const RunSettings &settings, const std::atomic<bool> &running,
                     WalkLevels &levels, LinkFollower &links, LeftoverRules &leftovers)
    : m_settings(settings)
    , m_running(running)
    , m_levels(levels)
    , m_links(links)
    , m_leftovers(leftovers)
{
}

WalkAhead::~WalkAhead()
{
    end();
}

void WalkAhead::start(std::unique_ptr<FilePipeline> pipeline, std::size_t foldersAhead)
{
    m_pipeline = std::move(pipeline);
    m_foldersAhead = foldersAhead;
}

void WalkAhead::end()
{
    drop();
    m_current.links.clear();
    m_pipeline.reset();
}

void WalkAhead::mark(const FolderListing &listing, const IgnoreLevel *level,
                     std::vector<char> &passes)
{
    // A file with a safety copy beside it was being rewritten in place when a run was cut
    // short: it may hold old and new text mixed, and only the user can tell. A writing
    // action leaves it alone; searching it harms nothing.
    const bool writes = m_settings.Action != ActionKind::JustFind;
    if (writes)
        LeftoverRules::findSafetyCopies(listing, m_copies);
    passes.assign(listing.size(), 0);
    for (std::size_t i = 0; i < listing.size(); ++i) {
        const EntryKind kind = listing.kind(i);
        // Our own temporary files and safety copies, left by a crash, count as failing the
        // mask: editing one would change what a recovery needs.
        if (kind != EntryKind::Folder && MaskMatches(listing.nameView(i), m_settings.Mask)
            && !platform::isRewriteLeftoverName(listing.nameView(i))
            && !(writes && !m_copies.empty()
                 && LeftoverRules::safetyCopyOf(listing, m_copies, listing.nameView(i))
                     != SIZE_MAX))
            passes[i] = WalkScope::fileIgnored(level, listing.nameView(i)) ? FolderMarks::kIgnored
                                                                           : FolderMarks::kPasses;
    }
}

void WalkAhead::queue(const std::shared_ptr<Folder> &folder,
                      const std::shared_ptr<FolderListing> &listing, const IgnoreLevel *level,
                      FolderMarks &marks)
{
    // Every file takes one way: regular files that pass the mask go to the pipeline, and so
    // does the target of a link that passes it, in the same listing order. Special files
    // are left to the walk, which skips them.
    mark(*listing, level, marks.passes);
    // mark() just listed this folder's safety copies.
    if (m_settings.Action != ActionKind::JustFind)
        m_leftovers.noteGuards(*folder, *listing, m_copies);
    marks.links.clear();
    m_candidates.clear();
    for (std::size_t i = 0; i < listing->size(); ++i) {
        if (marks.passes[i] != FolderMarks::kPasses)
            continue;
        if (listing->kind(i) == EntryKind::Regular) {
            m_candidates.push_back(listing->name(i));
        } else if (listing->kind(i) == EntryKind::Symlink) {
            const std::shared_ptr<LinkTarget> &target
                = marks.links.targets.emplace_back(std::make_shared<LinkTarget>());
            m_links.resolve(folder, listing->name(i), marks.links, *target, heldLinkFolders());
            if (target->queued) {
                m_pipeline->add(folder, listing, m_candidates);
                m_candidates.clear();
                const char *name = target->name.c_str();
                m_pipeline->add(target->folder, target, std::span(&name, 1));
            }
        }
    }
    m_pipeline->add(folder, listing, m_candidates);
}

std::size_t WalkAhead::heldLinkFolders() const
{
    std::size_t held = m_current.links.folders.size();
    for (const Ahead &ahead : m_aheads)
        held += ahead.marks.links.folders.size();
    return held;
}

void WalkAhead::listAhead(std::size_t depth)
{
    if (!m_settings.IncludeSubfolders)
        return;
    // Enough work ahead for the workers and for each batched sync to cover many files,
    // within the descriptors left beside the folders the walk holds on its way down.
    if (m_aheads.size() >= m_foldersAhead || m_pipeline->pending() >= kFilesAhead)
        return;

    // Where the walk stands once it is past what is already listed ahead.
    m_plan.clear();
    for (std::size_t k = 0; k <= depth; ++k)
        m_plan.push_back({ &m_levels.folder(k), &m_levels.listing(k),
                           k < depth ? m_levels.sub(k) : SIZE_MAX, m_levels.id(k), true,
                           m_levels.ignore(k) });
    for (const Ahead &ahead : m_aheads) {
        m_plan.resize(ahead.parentDepth + 1);
        m_plan.back().sub = ahead.entry;
        m_plan.push_back({ ahead.folder.get(), ahead.listing.get(), SIZE_MAX, ahead.id,
                           ahead.outcome == Ahead::Listed, ahead.ignore.get() });
    }
    const auto onTheWay = [this](const FileId &id) {
        for (const PlanFrame &frame : m_plan) {
            if (frame.id == id)
                return true;
        }
        return false;
    };

    while (m_aheads.size() < m_foldersAhead && m_pipeline->pending() < kFilesAhead) {
        // Nothing is listed or queued after Stop.
        if (!m_running.load())
            break;
        // The next folder the walk enters: the last planned folder's first subfolder, or
        // else the next subfolder of the nearest folder above that has one. The walk makes
        // the same judgement when it gets there, and tells what it skips.
        std::size_t entry = SIZE_MAX;
        WalkLevels::Subfolder judged;
        while (!m_plan.empty()) {
            PlanFrame &frame = m_plan.back();
            if (frame.listed) {
                for (std::size_t j = frame.sub + 1; j < frame.listing->size(); ++j) {
                    if (frame.listing->kind(j) != EntryKind::Folder)
                        continue;
                    judged
                        = m_levels.judge(*frame.folder, *frame.listing, j, frame.ignore, onTheWay);
                    if (judged.way != WalkLevels::Subfolder::Way::Skip) {
                        entry = j;
                        break;
                    }
                }
            }
            if (entry != SIZE_MAX)
                break;
            m_plan.pop_back();
        }
        if (m_plan.empty())
            break;
        PlanFrame &parent = m_plan.back();
        // An ancestor closed to keep within the budget: reopened when the walk is back in it.
        // What the walk would not enter stops the listing ahead there; it reports it itself.
        if (!parent.folder->isOpen() || judged.way != WalkLevels::Subfolder::Way::Enter)
            break;
        const std::size_t parentDepth = m_plan.size() - 1;
        const FolderListing &parentListing = *parent.listing;
        parent.sub = entry;

        Ahead &ahead = m_aheads.emplace_back();
        ahead.folder = std::make_shared<Folder>();
        if (m_spareListings.empty()) {
            ahead.listing = std::make_shared<FolderListing>();
        } else {
            ahead.listing = std::move(m_spareListings.back());
            m_spareListings.pop_back();
        }
        ahead.parentDepth = parentDepth;
        ahead.entry = entry;
        ahead.id = judged.id;
        // A failure is kept for the walk to report when it gets there, exactly as if it had
        // opened or listed the folder itself then.
        ahead.error = WalkLevels::open(*parent.folder, parent.id, parentListing.name(entry), judged,
                                       *ahead.folder);
        if (ahead.error.failed()) {
            ahead.outcome = Ahead::OpenFailed; // reported, not entered, as the walk would
            ahead.folder.reset();
        } else if (!ahead.listing->read(*ahead.folder, ahead.error)) {
            ahead.outcome = Ahead::ListFailed;
            ahead.folder.reset();
        } else {
            ahead.outcome = Ahead::Listed;
            ahead.ignore = m_levels.scope().levelOf(*ahead.folder, *ahead.listing, parent.ignore,
                                                    parentListing.nameView(entry));
            queue(ahead.folder, ahead.listing, ahead.ignore.get(), ahead.marks);
        }
        m_plan.push_back({ ahead.folder.get(), ahead.listing.get(), SIZE_MAX, ahead.id,
                           ahead.outcome == Ahead::Listed, ahead.ignore.get() });
    }
    m_plan.clear(); // views of folders that may go before the next call
}

bool WalkAhead::takeNext(std::size_t depth, std::size_t entry, Ahead &taken)
{
    if (m_aheads.empty() || m_aheads.front().parentDepth != depth
        || m_aheads.front().entry != entry)
        return false;
    taken = std::move(m_aheads.front());
    m_aheads.pop_front();
    if (taken.outcome == Ahead::Listed)
        std::swap(m_current, taken.marks);
    return true;
}

void WalkAhead::drop()
{
    if (m_aheads.empty())
        return;
    // Their files are the only ones still queued: the walk is past the files before. The
    // pipeline lets go of them first.
    m_pipeline->reset();
    for (Ahead &ahead : m_aheads)
        recycle(std::move(ahead.listing));
    m_aheads.clear();
}

void WalkAhead::recycle(std::shared_ptr<FolderListing> listing)
{
    // A listing keeps its buffers, warm and grown: listing the next folder into it costs no
    // allocation and no page faults. One work still points into is left to it.
    if (listing && listing.use_count() == 1)
        m_spareListings.push_back(std::move(listing));
}

} // namespace orvane
