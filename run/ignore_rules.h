#pragma once

// Which entries of a folder the tree's ignore files exclude: git's .gitignore rules (with
// .git/info/exclude and the global excludes file) inside a git work tree, and .ignore files
// anywhere, as ripgrep reads them. The walk lists folders ahead of where it is, so the rules in
// force in a folder are an immutable value shared by its subfolders' levels, not a stack.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// Where rules outside the tree come from: the global excludes file.
struct IgnoreEnvironment
{
    std::string home; // $HOME (may be empty)
    std::string xdgConfigHome; // $XDG_CONFIG_HOME (may be empty)
    static IgnoreEnvironment fromProcess();
};

// The ignore files found in one folder (read by the walk through the folder's descriptor).
struct IgnoreFolderFiles
{
    std::optional<std::string> gitignore; // content of its ".gitignore", if a regular file
    std::optional<std::string> dotIgnore; // content of its ".ignore"
    bool hasGit = false; // it holds an entry ".git" (folder or file): a work tree's top
    std::optional<std::string> infoExclude; // content of ".git/info/exclude" when .git is a folder
};

namespace gitignore {
struct RuleFile;
} // namespace gitignore
namespace ignore_detail {
struct RuleNode;
} // namespace ignore_detail

// The rules in force in one folder of the walk: immutable, shared by its subfolders' levels.
class IgnoreLevel : public std::enable_shared_from_this<IgnoreLevel>
{
public:
    using Ptr = std::shared_ptr<const IgnoreLevel>;

    // The level of the search folder. `searchPath` is absolute; the folders above it are looked
    // at by path (is one of them a work tree's top? their .gitignore/.ignore files between that
    // top and the search folder; .git/info/exclude; the global excludes file from
    // core.excludesFile in $XDG_CONFIG_HOME/git/config or ~/.gitconfig, default
    // $XDG_CONFIG_HOME/git/ignore or ~/.config/git/ignore). `own`: the search folder's own files.
    // The search folder itself is never excluded: the user named it.
    static Ptr forSearchFolder(const std::string &searchPath, const IgnoreFolderFiles &own,
                               const IgnoreEnvironment &env);
    // A level whose rules come only from `own` and `globalExcludes` (the content of the global
    // excludes file, applied when the folder is a work tree's top), nothing read from disk.
    static Ptr forRoot(const IgnoreFolderFiles &own,
                       const std::optional<std::string> &globalExcludes = std::nullopt);
    // The level of this folder's subfolder `name`, given the ignore files found in it.
    Ptr child(std::string_view name, const IgnoreFolderFiles &files) const;
    // True when the rules exclude this folder's entry `name` (a folder when `isDir`).
    bool ignored(std::string_view name, bool isDir) const;
    bool inGitWorkTree() const { return m_inGit; }
    // Cheap check the walk can use to skip reading ignore files' effects: no rule anywhere.
    bool empty() const { return !m_dotIgnores && !m_gitignores && !m_repoExcludes; }

    // Which file decided, for messages and tests.
    enum class Source { None, DotIgnore, Gitignore, InfoExclude, GlobalExcludes };
    struct Decision
    {
        bool ignored = false;
        Source source = Source::None;
        std::size_t line = 0; // 1-based line of the deciding rule in its file
    };
    Decision decide(std::string_view name, bool isDir) const;

    struct Private; // lets the implementation build levels
    class Key
    {
        friend struct Private;
        explicit Key() = default;
    };
    explicit IgnoreLevel(Key); // levels are made by the functions above, always shared
    ~IgnoreLevel();
    IgnoreLevel(const IgnoreLevel &) = delete;
    IgnoreLevel &operator=(const IgnoreLevel &) = delete;

private:
    using NodePtr = std::shared_ptr<const ignore_detail::RuleNode>;
    using FilePtr = std::shared_ptr<const gitignore::RuleFile>;

    // The folder above, kept only while a rule in force needs the entry's path; levels hold
    // one name each, so a deep tree costs memory in proportion to its depth.
    Ptr m_parent;
    std::string m_name;
    std::size_t m_depth = 0; // 0: the outermost folder known
    std::size_t m_pathRuleDepth = 0; // depth of the shallowest rule file with a path rule
    NodePtr m_dotIgnores; // deepest first, every folder's .ignore
    NodePtr m_gitignores; // deepest first, up to this work tree's top
    NodePtr m_repoExcludes; // info/exclude then the global excludes file, based at the top
    FilePtr m_globalRules; // the global excludes file, for a work tree found further down
    bool m_inGit = false;
};

} // namespace orvane
