#include "run/ignore_rules.h"

#include "run/ignore_sources.h"
#include "text/ignore_pattern.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>

namespace orvane {

namespace ignore_detail {

constexpr std::size_t noDepth = static_cast<std::size_t>(-1);

struct RuleNode
{
    RuleNode() = default;
    RuleNode(const RuleNode &) = delete;
    RuleNode &operator=(const RuleNode &) = delete;
    // A chain as long as a hostile tree is deep must not be freed by recursion.
    ~RuleNode()
    {
        std::shared_ptr<const RuleNode> rest = std::move(next);
        while (rest && rest.use_count() == 1)
            rest = std::move(const_cast<RuleNode &>(*rest).next);
    }

    std::shared_ptr<const gitignore::RuleFile> file;
    std::size_t depth = 0; // of the level whose folder holds the file
    std::size_t pathRuleDepth = noDepth; // least depth of a file with a Path rule on the chain
    IgnoreLevel::Source source = IgnoreLevel::Source::None;
    std::shared_ptr<const RuleNode> next;
};

} // namespace ignore_detail

using gitignore::parseRules;
using gitignore::Rule;
using gitignore::RuleFile;
using gitignore::RuleKind;
using gitignore::ruleMatches;
using ignore_detail::noDepth;
using ignore_detail::RuleNode;

namespace {

// Runs a rule file's rules from the last; `path(depth)` gives the entry's path from the folder
// of the level at that depth.
template<typename PathFrom>
const Rule *lastMatch(const RuleFile &file, std::size_t depth, std::string_view name,
                      PathFrom &path, bool isDir)
{
    const auto nameLast = static_cast<unsigned char>(name.back());
    for (auto it = file.rules.rbegin(); it != file.rules.rend(); ++it) {
        if ((it->last && it->last != nameLast) || (it->dirOnly && !isDir))
            continue;
        if (ruleMatches(*it, name, it->kind == RuleKind::Path ? path(depth) : name))
            return &*it;
    }
    return nullptr;
}

std::shared_ptr<const RuleNode> pushRules(std::shared_ptr<const RuleFile> file, std::size_t depth,
                                          IgnoreLevel::Source source,
                                          std::shared_ptr<const RuleNode> next)
{
    if (!file)
        return next;
    auto node = std::make_shared<RuleNode>();
    node->pathRuleDepth
        = std::min(file->hasPathRule ? depth : noDepth, next ? next->pathRuleDepth : noDepth);
    node->file = std::move(file);
    node->depth = depth;
    node->source = source;
    node->next = std::move(next);
    return node;
}

std::shared_ptr<const RuleFile> parseOptional(const std::optional<std::string> &content)
{
    return content ? parseRules(*content) : nullptr;
}

} // namespace

struct IgnoreLevel::Private
{
    // A level for the folder `name` below `parent` (none: the outermost folder known).
    static Ptr make(Ptr parent, std::string_view name, const IgnoreFolderFiles &files,
                    FilePtr globalRules)
    {
        auto level = std::make_shared<IgnoreLevel>(Key());
        level->m_name.assign(name);
        level->m_depth = parent ? parent->m_depth + 1 : 0;
        const std::size_t depth = level->m_depth;
        level->m_globalRules = std::move(globalRules);
        level->m_dotIgnores = pushRules(parseOptional(files.dotIgnore), depth, Source::DotIgnore,
                                        parent ? parent->m_dotIgnores : nullptr);
        if (files.hasGit) {
            // A work tree's top: the rules of any tree around it stop here.
            level->m_inGit = true;
            level->m_gitignores
                = pushRules(parseOptional(files.gitignore), depth, Source::Gitignore, nullptr);
            level->m_repoExcludes = pushRules(
                parseOptional(files.infoExclude), depth, Source::InfoExclude,
                pushRules(level->m_globalRules, depth, Source::GlobalExcludes, nullptr));
        } else if (parent && parent->m_inGit) {
            level->m_inGit = true;
            level->m_gitignores = pushRules(parseOptional(files.gitignore), depth,
                                            Source::Gitignore, parent->m_gitignores);
            level->m_repoExcludes = parent->m_repoExcludes;
        }
        level->m_pathRuleDepth = noDepth;
        for (const auto &chain :
             { level->m_dotIgnores, level->m_gitignores, level->m_repoExcludes })
            if (chain)
                level->m_pathRuleDepth = std::min(level->m_pathRuleDepth, chain->pathRuleDepth);
        // Only a rule that needs the entry's path needs the folders above.
        if (level->m_pathRuleDepth != noDepth)
            level->m_parent = std::move(parent);
        return level;
    }

    // The entry `name`'s path from the folder at each depth down to `level`, made once per
    // question and only when a rule needs it: the names of the folders below the shallowest
    // file with a Path rule, then the entry's.
    class EntryPath
    {
    public:
        EntryPath(const IgnoreLevel &level, std::string_view name)
            : m_level(level)
            , m_name(name)
        {
        }
        std::string_view operator()(std::size_t depth)
        {
            thread_local std::string path;
            thread_local std::vector<std::size_t> starts; // of the name at base + 1 + index
            thread_local std::vector<const IgnoreLevel *> chain;
            const std::size_t base = m_level.m_pathRuleDepth;
            if (!m_made) {
                chain.clear();
                for (const IgnoreLevel *l = &m_level; l && l->m_depth > base; l = l->m_parent.get())
                    chain.push_back(l);
                path.clear();
                starts.clear();
                for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
                    starts.push_back(path.size());
                    path += (*it)->m_name;
                    path += '/';
                }
                starts.push_back(path.size());
                path += m_name;
                m_made = true;
            }
            return std::string_view(path).substr(starts[depth - base]);
        }

    private:
        const IgnoreLevel &m_level;
        std::string_view m_name;
        bool m_made = false;
    };
};

IgnoreLevel::IgnoreLevel(Key) { }
IgnoreLevel::~IgnoreLevel()
{
    // A tree as deep as a hostile one likes must not be freed by recursion.
    Ptr rest = std::move(m_parent);
    while (rest && rest.use_count() == 1)
        rest = std::move(const_cast<IgnoreLevel &>(*rest).m_parent);
}

IgnoreEnvironment IgnoreEnvironment::fromProcess()
{
    IgnoreEnvironment env;
    if (const char *home = std::getenv("HOME"))
        env.home = home;
    if (const char *xdg = std::getenv("XDG_CONFIG_HOME"))
        env.xdgConfigHome = xdg;
    return env;
}

IgnoreLevel::Ptr IgnoreLevel::forSearchFolder(const std::string &searchPath,
                                              const IgnoreFolderFiles &own,
                                              const IgnoreEnvironment &env)
{
    // The folders above are the real ones, as git finds them from its physical working folder.
    std::string search;
    if (char *real = ::realpath(searchPath.c_str(), nullptr)) {
        search = normalizedFolder(real);
        std::free(real);
    } else if (!searchPath.starts_with('/')) {
        std::error_code error;
        search = normalizedFolder(std::filesystem::current_path(error).string() + "/" + searchPath);
    } else {
        search = normalizedFolder(searchPath);
    }
    // The walk reads .git/info/exclude only from a .git folder; a .git file leads elsewhere.
    IgnoreFolderFiles ownFiles = own;
    if (own.hasGit && !own.infoExclude)
        ownFiles.infoExclude = infoExcludeThroughGitFile(search.empty() ? "/" : search);
    FilePtr global;
    if (auto content = readGlobalExcludes(env))
        global = parseRules(*content);
    if (search.empty())
        return Private::make(nullptr, {}, ownFiles, global);
    // From the root down: every folder above may hold a .ignore, a .gitignore or the top of
    // the work tree the search folder is in.
    Ptr level = Private::make(nullptr, {}, readFolderFilesByPath("/"), global);
    std::size_t at = 0;
    while (at < search.size()) {
        const std::size_t end = std::min(search.find('/', at + 1), search.size());
        const std::string path = search.substr(0, end);
        const bool last = end == search.size();
        level
            = Private::make(std::move(level), std::string_view(search).substr(at + 1, end - at - 1),
                            last ? ownFiles : readFolderFilesByPath(path), global);
        at = end;
    }
    return level;
}

IgnoreLevel::Ptr IgnoreLevel::forRoot(const IgnoreFolderFiles &own,
                                      const std::optional<std::string> &globalExcludes)
{
    return Private::make(nullptr, {}, own, parseOptional(globalExcludes));
}

IgnoreLevel::Ptr IgnoreLevel::child(std::string_view name, const IgnoreFolderFiles &files) const
{
    return Private::make(shared_from_this(), name, files, m_globalRules);
}

IgnoreLevel::Decision IgnoreLevel::decide(std::string_view name, bool isDir) const
{
    if (empty() || name.empty())
        return {};
    Private::EntryPath path(*this, name);
    // ripgrep's order: any .ignore decides before any .gitignore, then info/exclude, then
    // the global file; within each kind the deepest file's last matching rule.
    for (const RuleNode *chain : { m_dotIgnores.get(), m_gitignores.get(), m_repoExcludes.get() }) {
        for (const RuleNode *node = chain; node; node = node->next.get()) {
            if (const Rule *rule = lastMatch(*node->file, node->depth, name, path, isDir))
                return { !rule->negative, node->source, rule->line };
        }
    }
    return {};
}

bool IgnoreLevel::ignored(std::string_view name, bool isDir) const
{
    return !empty() && decide(name, isDir).ignored;
}

} // namespace orvane
