#include "run/ignore_rules.h"

#include "platform/sys_call.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane {

namespace ignore_detail {

enum class RuleKind : std::uint8_t {
    Name, // the whole name, literally
    NameSuffix, // "*literal": the name ends with the literal
    NameGlob, // a glob against the name alone
    Path, // a glob against the path from the rule file's folder
};

struct Rule
{
    std::string pattern; // without '!', the trailing '/' and, for Path, the leading '/'
    std::uint32_t prefix = 0; // length of the literal start of `pattern` (Path rules)
    std::uint32_t line = 0;
    RuleKind kind = RuleKind::Name;
    // The byte a matching name must end with (0: any). A match pairs the pattern's last byte
    // with the name's unless it ends in '*', '?' or a class, so most rules are passed over on
    // one comparison.
    unsigned char last = 0;
    bool negative = false;
    bool dirOnly = false;
};

struct RuleFile
{
    std::vector<Rule> rules;
    bool hasPathRule = false;
};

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

    std::shared_ptr<const RuleFile> file;
    std::size_t depth = 0; // of the level whose folder holds the file
    std::size_t pathRuleDepth = noDepth; // least depth of a file with a Path rule on the chain
    IgnoreLevel::Source source = IgnoreLevel::Source::None;
    std::shared_ptr<const RuleNode> next;
};

} // namespace ignore_detail

using ignore_detail::noDepth;
using ignore_detail::Rule;
using ignore_detail::RuleFile;
using ignore_detail::RuleKind;
using ignore_detail::RuleNode;

namespace {

bool isGlobSpecial(unsigned char c)
{
    return c == '*' || c == '?' || c == '[' || c == '\\';
}

// Character classes as git's own ctype has them: ASCII only, whatever the locale.
bool inNamedClass(std::string_view cls, unsigned char c, bool &known)
{
    known = true;
    const bool upper = c >= 'A' && c <= 'Z';
    const bool lower = c >= 'a' && c <= 'z';
    const bool digit = c >= '0' && c <= '9';
    const bool alpha = upper || lower;
    const bool print = c >= 0x20 && c <= 0x7e;
    if (cls == "alnum")
        return alpha || digit;
    if (cls == "alpha")
        return alpha;
    if (cls == "blank")
        return c == ' ' || c == '\t';
    if (cls == "cntrl")
        return c < 0x20 || c == 0x7f;
    if (cls == "digit")
        return digit;
    if (cls == "graph")
        return print && c != ' ';
    if (cls == "lower")
        return lower;
    if (cls == "print")
        return print;
    if (cls == "punct")
        return print && c != ' ' && !alpha && !digit;
    if (cls == "space")
        return c == ' ' || c == '\t' || c == '\n' || c == '\r';
    if (cls == "upper")
        return upper;
    if (cls == "xdigit")
        return digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    known = false;
    return false;
}

enum class Wild { Match, NoMatch, AbortAll, AbortToDoubleStar };

// Shell-style matching with git's rules: with `pathname`, '*', '?' and classes stop at '/',
// and "**" between slashes (or at either end) spans folders. `start` is where this pattern
// began, which decides whether a "**" stands at the start of a component. The aborts let a
// failed tail end the outer '*' loops early.
Wild wildMatch(const unsigned char *p, const unsigned char *pe, const unsigned char *start,
               const unsigned char *t, const unsigned char *te, bool pathname)
{
    for (; p < pe; ++p, ++t) {
        unsigned char pc = *p;
        if (t == te && pc != '*')
            return Wild::AbortAll;
        unsigned char tc = t < te ? *t : 0;
        switch (pc) {
        case '\\':
            // A trailing backslash escapes nothing and matches nothing.
            ++p;
            pc = p < pe ? *p : 0;
            if (p == pe || tc != pc)
                return Wild::NoMatch;
            continue;
        case '?':
            if (pathname && tc == '/')
                return Wild::NoMatch;
            continue;
        case '*': {
            bool matchSlash;
            const unsigned char *q = p + 1;
            if (q < pe && *q == '*') {
                const bool atComponentStart = p == start || p[-1] == '/';
                while (q < pe && *q == '*')
                    ++q;
                if (!pathname) {
                    matchSlash = true;
                } else if (atComponentStart
                           && (q == pe || *q == '/' || (*q == '\\' && q + 1 < pe && q[1] == '/'))) {
                    // "**/" may match no folder at all: try the rest right here first.
                    if (q < pe && *q == '/'
                        && wildMatch(q + 1, pe, q + 1, t, te, pathname) == Wild::Match)
                        return Wild::Match;
                    matchSlash = true;
                } else {
                    matchSlash = false;
                }
            } else {
                matchSlash = !pathname;
            }
            p = q;
            if (p == pe) {
                if (!matchSlash && std::memchr(t, '/', static_cast<std::size_t>(te - t)))
                    return Wild::NoMatch;
                return Wild::Match;
            }
            if (!matchSlash && *p == '/') {
                // One '*' before a slash: the rest of this component, whatever it is.
                const void *slash = std::memchr(t, '/', static_cast<std::size_t>(te - t));
                if (!slash)
                    return Wild::NoMatch;
                t = static_cast<const unsigned char *>(slash);
                continue; // the loop steps over the slash in both
            }
            for (;;) {
                if (t == te)
                    break;
                if (!isGlobSpecial(*p)) {
                    // Skip ahead to the next place the literal after the '*' occurs.
                    const unsigned char want = *p;
                    while (t < te && (matchSlash || *t != '/') && *t != want)
                        ++t;
                    if (t == te || *t != want)
                        return Wild::NoMatch;
                    tc = *t;
                }
                const Wild r = wildMatch(p, pe, p, t, te, pathname);
                if (r != Wild::NoMatch) {
                    if (!matchSlash || r != Wild::AbortToDoubleStar)
                        return r;
                } else if (!matchSlash && tc == '/') {
                    return Wild::AbortToDoubleStar;
                }
                ++t;
                tc = t < te ? *t : 0;
            }
            return Wild::AbortAll;
        }
        case '[': {
            ++p;
            if (p == pe)
                return Wild::AbortAll;
            pc = *p;
            if (pc == '^')
                pc = '!';
            const bool negated = pc == '!';
            if (negated) {
                ++p;
                pc = p < pe ? *p : 0;
            }
            unsigned char prev = 0;
            bool matched = false;
            do {
                if (p >= pe)
                    return Wild::AbortAll;
                if (pc == '\\') {
                    ++p;
                    if (p == pe)
                        return Wild::AbortAll;
                    pc = *p;
                    if (tc == pc)
                        matched = true;
                } else if (pc == '-' && prev && p + 1 < pe && p[1] != ']') {
                    ++p;
                    pc = *p;
                    if (pc == '\\') {
                        ++p;
                        if (p == pe)
                            return Wild::AbortAll;
                        pc = *p;
                    }
                    if (tc <= pc && tc >= prev)
                        matched = true;
                    pc = 0; // a range can't start another range
                } else if (pc == '[' && p + 1 < pe && p[1] == ':') {
                    const unsigned char *s = p + 2;
                    p = s;
                    while (p < pe && *p != ']')
                        ++p;
                    if (p == pe)
                        return Wild::AbortAll;
                    const std::ptrdiff_t len = p - s - 1;
                    if (len < 0 || p[-1] != ':') {
                        // No ":]": the '[' is an ordinary member.
                        p = s - 2;
                        pc = '[';
                        if (tc == pc)
                            matched = true;
                        continue;
                    }
                    bool known = false;
                    if (inNamedClass(std::string_view(reinterpret_cast<const char *>(s),
                                                      static_cast<std::size_t>(len)),
                                     tc, known))
                        matched = true;
                    if (!known)
                        return Wild::AbortAll;
                    pc = 0;
                } else if (tc == pc) {
                    matched = true;
                }
            } while (prev = pc, ++p, (pc = p < pe ? *p : 0) != ']');
            if (matched == negated || (pathname && tc == '/'))
                return Wild::NoMatch;
            continue;
        }
        default:
            if (tc != pc)
                return Wild::NoMatch;
            continue;
        }
    }
    return t == te ? Wild::Match : Wild::NoMatch;
}

bool globMatches(std::string_view pattern, std::string_view text, bool pathname)
{
    const auto *p = reinterpret_cast<const unsigned char *>(pattern.data());
    const auto *t = reinterpret_cast<const unsigned char *>(text.data());
    return wildMatch(p, p + pattern.size(), p, t, t + text.size(), pathname) == Wild::Match;
}

std::size_t literalLength(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size() && !isGlobSpecial(static_cast<unsigned char>(s[i])))
        ++i;
    return i;
}

// Drops unescaped trailing spaces (not tabs), as git does.
void trimTrailingSpaces(std::string_view &line)
{
    std::size_t keep = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == ' ')
            continue;
        if (line[i] == '\\') {
            if (++i == line.size()) {
                keep = line.size();
                break;
            }
        }
        keep = i + 1;
    }
    line = line.substr(0, keep);
}

void addRule(RuleFile &file, std::string_view text, std::uint32_t lineNo)
{
    Rule rule;
    rule.line = lineNo;
    if (!text.empty() && text.front() == '!') {
        rule.negative = true;
        text.remove_prefix(1);
    }
    // Measured before the trailing slash is dropped, as git measures it.
    const std::size_t literal = literalLength(text);
    const bool endsWithLiteral
        = !text.empty() && text.front() == '*' && literalLength(text.substr(1)) == text.size() - 1;
    if (!text.empty() && text.back() == '/') {
        rule.dirOnly = true;
        text.remove_suffix(1);
    }
    if (text.empty())
        return; // matches nothing
    const bool hasSlash = text.find('/') != std::string_view::npos;
    std::size_t prefix = std::min(literal, text.size());
    if (!hasSlash) {
        rule.pattern.assign(text);
        if (prefix == text.size()) {
            rule.kind = RuleKind::Name;
        } else if (endsWithLiteral) {
            rule.kind = RuleKind::NameSuffix;
            rule.pattern.erase(0, 1);
        } else {
            rule.kind = RuleKind::NameGlob;
        }
    } else {
        if (text.front() == '/') {
            text.remove_prefix(1);
            --prefix;
        }
        rule.kind = RuleKind::Path;
        rule.pattern.assign(text);
        rule.prefix = static_cast<std::uint32_t>(prefix);
        file.hasPathRule = true;
    }
    if (!rule.pattern.empty()) {
        const char c = rule.pattern.back();
        if (c != '*' && c != '?' && c != ']')
            rule.last = static_cast<unsigned char>(c);
    }
    file.rules.push_back(std::move(rule));
}

std::shared_ptr<const RuleFile> parseRules(std::string_view content)
{
    auto file = std::make_shared<RuleFile>();
    if (content.starts_with("\xEF\xBB\xBF"))
        content.remove_prefix(3);
    std::uint32_t lineNo = 1;
    while (!content.empty()) {
        const std::size_t end = content.find('\n');
        std::string_view line = content.substr(0, end);
        content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
        if (!line.empty() && line.front() != '#') {
            if (line.back() == '\r')
                line.remove_suffix(1);
            // Rules are C strings in git: a NUL ends one.
            line = line.substr(0, line.find('\0'));
            trimTrailingSpaces(line);
            addRule(*file, line, lineNo);
        }
        ++lineNo;
    }
    if (file->rules.empty())
        return nullptr;
    return file;
}

bool ruleMatches(const Rule &rule, std::string_view name, std::string_view relPath)
{
    switch (rule.kind) {
    case RuleKind::Name:
        return name == rule.pattern;
    case RuleKind::NameSuffix:
        return name.ends_with(rule.pattern);
    case RuleKind::NameGlob:
        return globMatches(rule.pattern, name, false);
    case RuleKind::Path: {
        const std::string_view pattern = rule.pattern;
        if (rule.prefix > relPath.size()
            || relPath.compare(0, rule.prefix, pattern, 0, rule.prefix) != 0)
            return false;
        if (rule.prefix == pattern.size())
            return relPath.size() == pattern.size();
        // git matches the part after the literal start as a pattern of its own, so a "**"
        // right after that start counts as standing at a component's start.
        return globMatches(pattern.substr(rule.prefix), relPath.substr(rule.prefix), true);
    }
    }
    return false;
}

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

// Reads a small regular file by path, never following a link at its last component and
// never waiting on a FIFO. Used only for the folders above the search folder and the user's
// own configuration.
std::optional<std::string> readRegularFile(const std::string &path)
{
    int fd = platform::retryOnSignal(
        [&] { return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); });
    if (fd < 0)
        return std::nullopt;
    std::optional<std::string> result;
    struct stat st;
    constexpr off_t limit = 64 << 20;
    if (platform::retryOnSignal([&] { return ::fstat(fd, &st); }) == 0 && S_ISREG(st.st_mode)
        && st.st_size <= limit) {
        std::string content;
        char buffer[16384];
        for (;;) {
            const ssize_t n
                = platform::retryOnSignal([&] { return ::read(fd, buffer, sizeof buffer); });
            if (n <= 0) {
                if (n == 0)
                    result = std::move(content);
                break;
            }
            content.append(buffer, static_cast<std::size_t>(n));
            if (content.size() > static_cast<std::size_t>(limit))
                break;
        }
    }
    platform::closeQuietly(fd);
    return result;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// The value of core.excludesFile in one git config file, if it sets it (the last one wins).
// Covers the syntax such a value is written in: sections, quotes, escapes, comments and
// continued lines; includes are not followed.
std::optional<std::string> configExcludesFile(std::string_view config)
{
    std::optional<std::string> found;
    bool inCore = false;
    std::size_t i = 0;
    auto atEnd = [&] { return i >= config.size(); };
    auto skipBlanks = [&] {
        while (!atEnd() && (config[i] == ' ' || config[i] == '\t' || config[i] == '\r'))
            ++i;
    };
    auto skipLine = [&] {
        while (!atEnd() && config[i] != '\n')
            ++i;
        if (!atEnd())
            ++i;
    };
    while (!atEnd()) {
        skipBlanks();
        if (atEnd())
            break;
        const char c = config[i];
        if (c == '\n' || c == '#' || c == ';') {
            skipLine();
            continue;
        }
        if (c == '[') {
            const std::size_t close = config.find(']', i);
            if (close == std::string_view::npos)
                break;
            std::string_view header = config.substr(i + 1, close - i - 1);
            while (!header.empty() && (header.front() == ' ' || header.front() == '\t'))
                header.remove_prefix(1);
            while (!header.empty() && (header.back() == ' ' || header.back() == '\t'))
                header.remove_suffix(1);
            inCore = equalsIgnoreCase(header, "core");
            i = close + 1;
            continue; // a key may follow on the same line
        }
        const std::size_t keyStart = i;
        while (!atEnd()
               && (std::isalnum(static_cast<unsigned char>(config[i])) || config[i] == '-'))
            ++i;
        const std::string_view key = config.substr(keyStart, i - keyStart);
        if (key.empty()) {
            skipLine();
            continue;
        }
        skipBlanks();
        if (atEnd() || config[i] != '=') {
            skipLine(); // a boolean, or not a key line
            continue;
        }
        ++i;
        skipBlanks();
        std::string value;
        bool quoted = false;
        std::size_t keepLen = 0; // value length without trailing blanks outside quotes
        while (!atEnd()) {
            const char v = config[i];
            if (v == '\n' && !quoted)
                break;
            if (v == '\n') {
                ++i; // git rejects this; take the line as it is
                break;
            }
            if (!quoted && (v == '#' || v == ';')) {
                skipLine();
                --i; // leave the newline to end the value
                break;
            }
            ++i;
            if (v == '"') {
                quoted = !quoted;
                keepLen = value.size();
                continue;
            }
            if (v == '\\' && !atEnd()) {
                const char e = config[i++];
                if (e == '\n')
                    continue; // a continued line
                if (e == '\r' && !atEnd() && config[i] == '\n') {
                    ++i;
                    continue;
                }
                value += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'b' ? '\b' : e;
                keepLen = value.size();
                continue;
            }
            value += v;
            if (quoted || (v != ' ' && v != '\t' && v != '\r'))
                keepLen = value.size();
        }
        value.resize(keepLen);
        if (inCore && equalsIgnoreCase(key, "excludesfile"))
            found = std::move(value);
        skipLine();
    }
    return found;
}

std::string configHome(const IgnoreEnvironment &env)
{
    if (!env.xdgConfigHome.empty())
        return env.xdgConfigHome;
    if (!env.home.empty())
        return env.home + "/.config";
    return {};
}

// The global excludes file's content, found as git finds it.
std::optional<std::string> readGlobalExcludes(const IgnoreEnvironment &env)
{
    const std::string xdg = configHome(env);
    std::optional<std::string> setting;
    if (!xdg.empty())
        if (auto config = readRegularFile(xdg + "/git/config"))
            if (auto value = configExcludesFile(*config))
                setting = std::move(value);
    if (!env.home.empty())
        if (auto config = readRegularFile(env.home + "/.gitconfig"))
            if (auto value = configExcludesFile(*config))
                setting = std::move(value);
    std::string path;
    if (setting) {
        path = *setting;
        if (path.starts_with("~")) {
            // "~/..." is in $HOME, "~name/..." in that user's home.
            const std::size_t slash = std::min(path.find('/'), path.size());
            std::string home = env.home;
            if (slash > 1) {
                const std::string user = path.substr(1, slash - 1);
                passwd entry;
                passwd *found = nullptr;
                std::vector<char> buffer(16384);
                if (::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0
                    || !found)
                    return std::nullopt;
                home = found->pw_dir;
            }
            if (home.empty())
                return std::nullopt;
            path = home + path.substr(slash);
        }
        // git takes a relative one from the work tree's top; with no single top here, the
        // setting is left out rather than read from wherever the process happens to be.
        if (path.empty() || path.front() != '/')
            return std::nullopt;
    } else {
        if (xdg.empty())
            return std::nullopt;
        path = xdg + "/git/ignore";
    }
    return readRegularFile(path);
}

// Folder path with no trailing slash, "." parts and doubled slashes; the root is "".
std::string normalizedFolder(const std::string &path)
{
    std::string out;
    std::size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && path[i] == '/')
            ++i;
        const std::size_t end = std::min(path.find('/', i), path.size());
        const std::string_view part(path.data() + i, end - i);
        if (part == "..") {
            const std::size_t cut = out.rfind('/');
            out.resize(cut == std::string::npos ? 0 : cut);
        } else if (!part.empty() && part != ".") {
            out += '/';
            out += part;
        }
        i = end;
    }
    return out;
}

std::string withoutLineEnd(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// The info/exclude of the repository a ".git" file points to ("gitdir: <folder>"): a
// repository kept apart from its work tree, a submodule's, or a linked work tree's, whose
// "commondir" names the repository that holds info/exclude.
std::optional<std::string> infoExcludeThroughGitFile(const std::string &folder)
{
    const auto link = readRegularFile(folder + "/.git");
    if (!link || !link->starts_with("gitdir: "))
        return std::nullopt;
    std::string gitDir = withoutLineEnd(link->substr(8));
    if (gitDir.empty())
        return std::nullopt;
    if (gitDir.front() != '/')
        gitDir = folder + "/" + gitDir;
    if (const auto common = readRegularFile(gitDir + "/commondir")) {
        const std::string commonDir = withoutLineEnd(*common);
        if (!commonDir.empty())
            gitDir = commonDir.front() == '/' ? commonDir : gitDir + "/" + commonDir;
    }
    return readRegularFile(gitDir + "/info/exclude");
}

// The ignore files of a folder above the search folder, read by path.
IgnoreFolderFiles readFolderFilesByPath(const std::string &folder)
{
    IgnoreFolderFiles files;
    files.gitignore = readRegularFile(folder + "/.gitignore");
    files.dotIgnore = readRegularFile(folder + "/.ignore");
    struct stat st;
    const std::string git = folder + "/.git";
    if (platform::retryOnSignal(
            [&] { return ::fstatat(AT_FDCWD, git.c_str(), &st, AT_SYMLINK_NOFOLLOW); })
        == 0) {
        files.hasGit = true;
        if (S_ISDIR(st.st_mode))
            files.infoExclude = readRegularFile(git + "/info/exclude");
        else if (S_ISREG(st.st_mode))
            files.infoExclude = infoExcludeThroughGitFile(folder);
    }
    return files;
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
