/*
 * Turns what interrupted runs left in one folder's listing into refusals for the walk to report.
 * The listing's safety copies are found first. noteGuards then records, by file identity, each
 * regular file with two or more links that one of those copies belongs to. otherNameOfGuarded uses
 * that record to refuse the file's other names wherever the walk meets them. leftover judges a
 * single leftover entry, weighing a temporary file's status-change time against the start given to
 * setStart.
 */
#include "run/leftover_rules.h"

#include "platform/rewrite_names.h"

#include <ctime>

namespace orvane {

using platform::EntryKind;
using platform::FileStat;
using platform::Folder;
using platform::FolderListing;
using platform::FsError;

namespace {

// A name as a shell word, for a command the user may copy.
std::string shellWord(std::string_view name)
{
    // Single quotes keep the shell from reading anything in the name, and a quote inside it is
    // written as '\'' (close, escaped quote, reopen), so it's becomes 'it'\''s'. A name starting
    // with a dash gets ./ put in front of the opening quote, so cp takes ./-x as a path and not as
    // an option.
    std::string word = "'";
    for (char c : name) {
        if (c == '\'')
            word += "'\\''";
        else
            word += c;
    }
    word += '\'';
    if (name.starts_with('-'))
        word.insert(0, "./");
    return word;
}

// Packs path and reason into an FsError through refuse, for the caller to return.
FsError refusal(const std::string &path, const std::string &reason)
{
    FsError error;
    error.refuse(path, reason);
    return error;
}

} // namespace

void LeftoverRules::findSafetyCopies(const FolderListing &listing, std::vector<std::size_t> &copies)
{
    // Cleared first, so no index from an earlier listing remains. Entries are kept in listing
    // order.
    copies.clear();
    for (std::size_t i = 0; i < listing.size(); ++i) {
        if (listing.kind(i) != EntryKind::Folder && platform::isSafetyCopyName(listing.nameView(i)))
            copies.push_back(i);
    }
}

std::size_t LeftoverRules::safetyCopyOf(const FolderListing &listing,
                                        const std::vector<std::size_t> &copies,
                                        std::string_view name)
{
    // The first copy in `copies` that belongs to `name` wins; noteGuards tests the SIZE_MAX result
    // for none.
    for (std::size_t copy : copies) {
        if (platform::safetyCopyBelongsTo(listing.nameView(copy), name))
            return copy;
    }
    return SIZE_MAX;
}

FsError LeftoverRules::leftover(const Folder &folder, const FolderListing &listing,
                                std::size_t entry, const std::string &path) const
{
    const std::string_view name = listing.nameView(entry);
    // The copy's own entry, folders and other leftovers are passed over, and the report goes
    // through guarded with viaLink false, at the path of the first file the copy belongs to.
    if (platform::isSafetyCopyName(name)) {
        // Said at the file it belongs to, when that is here; else at the copy itself.
        for (std::size_t i = 0; i < listing.size(); ++i) {
            if (i != entry && listing.kind(i) != EntryKind::Folder
                && !platform::isRewriteLeftoverName(listing.nameView(i))
                && platform::safetyCopyBelongsTo(name, listing.nameView(i)))
                return guarded(folder.childPath(listing.nameView(i)), folder, name,
                               listing.nameView(i), false);
        }
        return refusal(path,
                       "a safety copy left by an interrupted run, whose file is not in this "
                       "folder: not edited, not deleted");
    }
    // A temporary file made since the run started may be its own, or another run's under
    // way: only one older than the run is a leftover.
    timespec changed {};
    // A false result means the entry is no longer there; the empty FsError is not a failure.
    if (!platform::statusChangedAt(folder, listing.name(entry), changed))
        return {}; // gone meanwhile: nothing to report
    // A change at or after the start may be this run's or a concurrent one's. With a start of 100
    // s 500 ns, a change at 100 s 500 ns is let pass, while one at 99 s or at 100 s 400 ns is
    // refused.
    if (changed.tv_sec > m_startSec
        || (changed.tv_sec == m_startSec && changed.tv_nsec >= m_startNsec))
        return {};
    return refusal(path,
                   "a temporary file left by an interrupted run: not edited, not deleted (it "
                   "holds a new text that was never put in place; delete it)");
}

FsError LeftoverRules::guarded(const std::string &path, const Folder &copyFolder,
                               std::string_view copy, std::string_view name, bool viaLink)
{
    // The copy's path comes from copyFolder, which for a link's target need not be the folder of
    // `path`. The cp command puts the copy first and the file's name second, each quoted by
    // shellWord.
    std::string reason = viaLink ? "not touched: the file it leads to" : "not touched: it";
    reason += " has a safety copy beside it, left by a run cut short while rewriting it in "
              "place: ";
    reason += copyFolder.childPath(copy);
    reason += ". If the file holds old and new text mixed, restore it in its folder with cp ";
    reason += shellWord(copy);
    reason += ' ';
    reason += shellWord(name);
    reason += " and then delete the copy; if the file is whole, just delete the copy";
    return refusal(path, reason);
}

void LeftoverRules::noteGuards(const Folder &folder, const FolderListing &listing,
                               const std::vector<std::size_t> &copies)
{
    // With no copies in the folder nothing can be guarded, so the listing is not scanned.
    if (copies.empty())
        return;
    for (std::size_t i = 0; i < listing.size(); ++i) {
        // Only regular files that are not leftovers themselves can be guarded.
        if (listing.kind(i) != EntryKind::Regular
            || platform::isRewriteLeftoverName(listing.nameView(i)))
            continue;
        const std::size_t copy = safetyCopyOf(listing, copies, listing.nameView(i));
        FileStat stat;
        FsError ignored; // gone meanwhile: nothing to guard
        // A file whose stat fails (for example, it is gone) is passed over, and so is one with a
        // single link, since no other name can reach it.
        if (copy == SIZE_MAX
            || !platform::statAt(folder, listing.name(i), platform::Links::NoFollow, stat, ignored)
            || stat.nlink < 2)
            continue;
        // The key is the identity of the name's own inode (links not followed). emplace keeps the
        // first pair if an identity is noted again.
        m_guarded.emplace(FileId::of(stat),
                          std::make_pair(folder.childPath(listing.nameView(i)),
                                         folder.childPath(listing.nameView(copy))));
    }
}

FsError LeftoverRules::otherNameOfGuarded(const FileId &id, const std::string &path) const
{
    // An identity that noteGuards never recorded yields an empty FsError, which is not a failure.
    const auto guarded = m_guarded.find(id);
    if (guarded == m_guarded.end())
        return {};
    return refusal(path,
                   "not touched: it is another name of " + guarded->second.first
                       + ", which has a safety copy beside it, left by a run cut short while "
                         "rewriting it in place: "
                       + guarded->second.second + ". Restore or delete the copy there first");
}

} // namespace orvane
