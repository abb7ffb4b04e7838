/*
 * Decides what a run leaves alone. From the settings it fixes whether ignore files are honoured,
 * whether binary files are skipped and how names of hard-linked files are rewritten. For each
 * listed folder, levelOf reads that folder's .gitignore, .ignore and .git/info/exclude through its
 * descriptor and chains them onto the parent folder's rules, or onto the search path and
 * environment at the top. folderSkip then uses those rules to say whether a subfolder is entered.
 * One shared reader serves every rule file.
 */
#include "run/walk_scope.h"

#include <algorithm>
#include <iterator>

namespace orvane {

using platform::EntryKind;
using platform::Folder;
using platform::FolderListing;
using platform::Links;

WalkScope::WalkScope(const RunSettings &settings)
    : m_includeIgnored(settings.IncludeIgnored)
{
    m_pipeline.skipBinary = !settings.IncludeBinary;
    m_pipeline.linkedNames = settings.HardLinks == HardLinkMode::Copy
        ? platform::SafeRewrite::LinkedNames::OwnCopy
        : platform::SafeRewrite::LinkedNames::EditAll;
    // The environment's rules are loaded only when ignore files are honoured; otherwise levelOf
    // returns null and they are never consulted.
    if (!m_includeIgnored)
        m_environment = IgnoreEnvironment::fromProcess();
}

bool WalkScope::isVersionControlFolder(std::string_view name)
{
    static constexpr std::string_view kNames[] = { ".git", ".hg", ".svn", ".bzr", "_darcs", "CVS" };
    return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

std::optional<SkipCause> WalkScope::folderSkip(const IgnoreLevel *level,
                                               std::string_view name) const
{
    // With ignored files included, even version control folders are entered.
    if (m_includeIgnored)
        return std::nullopt;
    if (isVersionControlFolder(name))
        return SkipCause::VersionControl;
    if (level && level->ignored(name, true))
        return SkipCause::IgnoredFolder;
    return std::nullopt;
}

IgnoreLevel::Ptr WalkScope::levelOf(const Folder &folder, const FolderListing &listing,
                                    const IgnoreLevel *parent, std::string_view name)
{
    if (m_includeIgnored)
        return nullptr;
    IgnoreFolderFiles files;
    bool gitFolder = false;
    for (std::size_t i = 0; i < listing.size(); ++i) {
        const std::string_view entry = listing.nameView(i);
        // Every name looked for starts with a dot and has at least four bytes (".git" is the
        // shortest), so other names are passed over without comparing.
        if (entry.size() < 4 || entry[0] != '.')
            continue;
        if (entry == ".gitignore")
            files.gitignore = readRuleFile(folder, ".gitignore");
        else if (entry == ".ignore")
            files.dotIgnore = readRuleFile(folder, ".ignore");
        else if (entry == ".git") {
            files.hasGit = true;
            // A .git that is not a folder still sets hasGit, but no info/exclude is looked for
            // under it.
            gitFolder = listing.kind(i) == EntryKind::Folder;
        }
    }
    if (gitFolder) {
        // Reached through descriptors, never following a link on the way.
        Folder git;
        Folder info;
        platform::FsError ignored; // no exclude file: no rules from it
        if (git.openAt(folder, ".git", ignored) && info.openAt(git, "info", ignored))
            files.infoExclude = readRuleFile(info, "exclude");
    }
    // A null parent marks the search folder: its rules start from whatever setSearchPath last
    // stored.
    if (!parent)
        return IgnoreLevel::forSearchFolder(m_searchPath, files, m_environment);
    return parent->child(name, files);
}

std::optional<std::string> WalkScope::readRuleFile(const Folder &folder, const char *name)
{
    // An ignore file that can't be read (a folder, a FIFO, no permission) holds no rules,
    // as git treats it; nor does one too large to be anyone's rules, which a hostile tree
    // could make to take the run's memory.
    constexpr std::int64_t kLargest = std::int64_t(64) << 20;
    platform::FsError ignored;
    platform::FileStat stat;
    if (!platform::statAt(folder, name, Links::NoFollow, stat, ignored) || stat.size > kLargest
        || !m_reader.read(folder, name, ignored, Links::NoFollow))
        return std::nullopt;
    // The content is copied out before close because the reader is reused for the next rule file,
    // with its buffer trimmed to 64 KiB.
    std::optional<std::string> content(std::in_place, m_reader.content());
    m_reader.close();
    m_reader.trimBuffer(64 * 1024);
    return content;
}

} // namespace orvane
