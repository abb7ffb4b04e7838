#include "run/ignore_sources.h"

#include "platform/sys_call.h"
#include "platform/unique_fd.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane {

namespace {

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

std::string configHome(const IgnoreEnvironment &env)
{
    if (!env.xdgConfigHome.empty())
        return env.xdgConfigHome;
    if (!env.home.empty())
        return env.home + "/.config";
    return {};
}

std::string withoutLineEnd(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

} // namespace

// Never follows a link at the last component and never waits on a FIFO. Used only for the
// folders above the search folder and the user's own configuration.
std::optional<std::string> readRegularFile(const std::string &path)
{
    const platform::UniqueFd file(platform::retryOnSignal(
        [&] { return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); }));
    if (!file)
        return std::nullopt;
    const int fd = file.get();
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
    return result;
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

} // namespace orvane
