#pragma once

// git as the oracle for ignore rules: run git in a sandbox of its own (its own HOME and
// XDG_CONFIG_HOME, no system config), generate random trees with random rule files, and walk a
// tree with IgnoreLevel the way the run's walk does (not entering .git, nor an ignored folder).
// A tree's set of files from such a walk must equal `git ls-files --others --exclude-standard`.

#include "run/ignore_rules.h"
#include "tests/support/temp_tree.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <set>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace orvane::test {

struct ProcessResult
{
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs `argv` in `cwd` with exactly the environment `env`, feeding `input` on stdin.
inline ProcessResult runProcess(const std::string &cwd, const std::vector<std::string> &argv,
                                const std::vector<std::string> &env, std::string_view input = {})
{
    std::FILE *in = std::tmpfile();
    std::FILE *err = std::tmpfile();
    if (!in || !err)
        throw std::runtime_error("tmpfile failed");
    if (!input.empty())
        std::fwrite(input.data(), 1, input.size(), in);
    std::fflush(in);
    std::rewind(in);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char *> envp;
    for (const auto &e : env)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    // posix_spawn, not fork: the test binary is large and the oracle runs git hundreds of times.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ::fileno(in), 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, ::fileno(err), 2);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("cannot run " + argv[0] + ": " + std::strerror(spawned));
    ::close(out[1]);
    ProcessResult result;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        result.out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::rewind(err);
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, err))
        result.err.append(buffer, n);
    std::fclose(in);
    std::fclose(err);
    return result;
}

// Makes the file's missing folders too.
inline void writeFile(const std::string &path, std::string_view bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    writeWholeFile(path, bytes);
}

// A temporary folder for the oracle's trees: on a memory file system where there is one, since
// hundreds of small trees made and removed on a busy disk take many seconds and test nothing of
// the disk.
struct ScratchFolder : TempTree
{
    ScratchFolder()
        : TempTree(memoryBase())
    {
    }
};

// git's HOME and XDG_CONFIG_HOME for a test, so the user's own configuration never leaks in;
// the same folders are what IgnoreLevel is told through IgnoreEnvironment.
class GitSandbox
{
public:
    explicit GitSandbox(const std::string &folder)
        : m_home(folder + "/home")
        , m_xdg(folder + "/xdg")
    {
        std::filesystem::create_directories(m_home);
        std::filesystem::create_directories(m_xdg);
    }
    const std::string &home() const { return m_home; }
    const std::string &xdgConfigHome() const { return m_xdg; }
    IgnoreEnvironment ignoreEnvironment() const { return { m_home, m_xdg }; }

    std::vector<std::string> environment() const
    {
        const char *path = std::getenv("PATH");
        return { "PATH=" + std::string(path ? path : "/usr/bin:/bin"), "HOME=" + m_home,
                 "XDG_CONFIG_HOME=" + m_xdg, "GIT_CONFIG_NOSYSTEM=1", "LC_ALL=C" };
    }
    ProcessResult git(const std::string &cwd, std::vector<std::string> args,
                      std::string_view input = {}) const
    {
        args.insert(args.begin(), "git");
        return runProcess(cwd, args, environment(), input);
    }
    // A fresh repository with nothing in it (no template, so no sample exclude file). git
    // makes one once; later ones are copies of it, which is much quicker than git init.
    void init(const std::string &folder) const
    {
        namespace fs = std::filesystem;
        const std::string made = m_home + "/../empty-repo";
        if (!fs::exists(made + "/.git")) {
            fs::create_directories(made);
            const auto r = git(made, { "init", "-q", "--template=" });
            if (r.exitCode != 0)
                throw std::runtime_error("git init failed: " + r.err);
        }
        fs::create_directories(folder);
        fs::copy(made + "/.git", folder + "/.git", fs::copy_options::recursive);
    }
    // What git lists as untracked and not ignored in `folder`, relative to it.
    std::set<std::string> untracked(const std::string &folder) const
    {
        const auto r = git(folder, { "ls-files", "--others", "--exclude-standard", "-z" });
        if (r.exitCode != 0)
            throw std::runtime_error("git ls-files failed: " + r.err);
        std::set<std::string> files;
        std::size_t at = 0;
        while (at < r.out.size()) {
            const std::size_t end = r.out.find('\0', at);
            files.insert(r.out.substr(at, end - at));
            at = end == std::string::npos ? r.out.size() : end + 1;
        }
        return files;
    }
    // Clears what a previous tree left in the sandbox's configuration.
    void resetConfig() const
    {
        std::filesystem::remove_all(m_xdg);
        std::filesystem::create_directories(m_xdg);
        std::filesystem::remove(m_home + "/.gitconfig");
        std::filesystem::remove(m_home + "/excludes");
    }

private:
    std::string m_home;
    std::string m_xdg;
};

// Reads a regular file `name` in the folder `dirFd` (not through a link).
inline std::optional<std::string> readAt(int dirFd, const char *name)
{
    const int fd = ::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st;
    std::optional<std::string> content;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        std::string bytes;
        char buffer[8192];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
            bytes.append(buffer, static_cast<std::size_t>(n));
        if (n == 0)
            content = std::move(bytes);
    }
    ::close(fd);
    return content;
}

// The ignore files of the folder `dirFd`, read as the walk reads them.
inline IgnoreFolderFiles readIgnoreFiles(int dirFd)
{
    IgnoreFolderFiles files;
    files.gitignore = readAt(dirFd, ".gitignore");
    files.dotIgnore = readAt(dirFd, ".ignore");
    struct stat st;
    if (::fstatat(dirFd, ".git", &st, AT_SYMLINK_NOFOLLOW) == 0) {
        files.hasGit = true;
        if (S_ISDIR(st.st_mode)) {
            const int git
                = ::openat(dirFd, ".git", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (git >= 0) {
                const int info
                    = ::openat(git, "info", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (info >= 0) {
                    files.infoExclude = readAt(info, "exclude");
                    ::close(info);
                }
                ::close(git);
            }
        }
    }
    return files;
}

struct WalkResult
{
    std::set<std::string> files; // every file not ignored, relative to the search folder
    std::vector<std::string> dirs; // every folder entered below it
};

// Walks `dirFd` with `level`: lists entries, asks the rules about each, enters folders that are
// not ignored (never .git), and collects the files. A link is asked about as a file, even when
// it leads to a folder, as git sees it.
inline void walkIgnoring(int dirFd, const IgnoreLevel &level, const std::string &prefix,
                         WalkResult &result)
{
    const int listFd = ::dup(dirFd);
    DIR *dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        throw std::runtime_error("cannot list " + prefix);
    }
    std::vector<std::pair<std::string, bool>> entries;
    while (const dirent *e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == ".." || name == ".git")
            continue;
        struct stat st;
        if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        entries.emplace_back(std::string(name), S_ISDIR(st.st_mode));
    }
    ::closedir(dir);
    for (const auto &[name, isDir] : entries) {
        if (level.ignored(name, isDir))
            continue;
        const std::string path = prefix.empty() ? name : prefix + "/" + name;
        if (!isDir) {
            result.files.insert(path);
            continue;
        }
        const int sub
            = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0)
            throw std::runtime_error("cannot open " + path);
        result.dirs.push_back(path);
        const auto childLevel = level.child(name, readIgnoreFiles(sub));
        walkIgnoring(sub, *childLevel, path, result);
        ::close(sub);
    }
}

// The walk of a search folder, with the rules from the folders above it as well.
inline WalkResult walkIgnoring(const std::string &searchFolder, const IgnoreEnvironment &env)
{
    const int fd = ::open(searchFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot open " + searchFolder);
    WalkResult result;
    const auto level = IgnoreLevel::forSearchFolder(searchFolder, readIgnoreFiles(fd), env);
    walkIgnoring(fd, *level, std::string(), result);
    ::close(fd);
    return result;
}

// Shows bytes a reader can't see (CR, BOM, trailing spaces) in a failure message.
inline std::string visible(std::string_view bytes)
{
    std::string out;
    for (const unsigned char c : bytes) {
        if (c == '\n')
            out += "\\n\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == ' ')
            out += "\xC2\xB7"; // a middle dot
        else if (c < 0x20 || c >= 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else
            out += static_cast<char>(c);
    }
    return out;
}

// A random tree in a fresh repository at `root` with nothing committed: nested folders and
// files whose names are drawn from a small set (dots, hidden names, names that look like
// patterns), .gitignore files at random levels with rules drawn from git's whole syntax, and
// sometimes .git/info/exclude and a global excludes file (found by default or through
// core.excludesFile). Returns a description of every rule file, for a failure message.
class RandomIgnoreTree
{
public:
    RandomIgnoreTree(std::uint32_t seed, const std::string &root, const GitSandbox &sandbox)
        : m_rng(seed)
        , m_root(root)
    {
        sandbox.resetConfig();
        sandbox.init(root);
        makeFolder("", 0);
        for (const auto &folder : m_folders)
            if (chance(0.45))
                writeRules(folder.empty() ? ".gitignore" : folder + "/.gitignore", folder);
        if (chance(0.3))
            writeRules(".git/info/exclude", "");
        if (chance(0.35)) {
            switch (pick(3)) {
            case 0:
                writeRules(sandbox.xdgConfigHome() + "/git/ignore", "", true);
                break;
            case 1:
                writeFile(sandbox.home() + "/.gitconfig",
                          "[user]\n\tname = x\n[core]\n\texcludesFile = ~/excludes ; mine\n");
                writeRules(sandbox.home() + "/excludes", "", true);
                break;
            default:
                writeFile(sandbox.xdgConfigHome() + "/git/config",
                          "[Core]\n  ExcludesFile = \"" + sandbox.home() + "/excludes\"\n");
                writeRules(sandbox.home() + "/excludes", "", true);
                break;
            }
        }
        m_description = "seed " + std::to_string(seed) + "\n" + m_description;
    }

    const std::string &description() const { return m_description; }

private:
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(m_rng) < p; }
    std::size_t pick(std::size_t n)
    {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(m_rng);
    }
    template<typename T> const T &any(const std::vector<T> &v) { return v[pick(v.size())]; }

    static const std::vector<std::string> &names()
    {
        static const std::vector<std::string> pool
            = { "a",         "b",     "ab",  "ba",    "abc",          "a.b",  "b.a",
                "a.txt",     "b.txt", "x.o", "x.log", "y.log",        ".a",   ".hidden",
                ".htaccess", "c",     "A",   "B",     "a1",           "1a",   "a-b",
                "a.b.c",     "build", "doc", "log",   "node_modules", "*",    "[a]",
                "a?",        "!a",    "#a",  "a b",   "b ",           "a\\b", "**",
                "a]",        "x y.z" };
        return pool;
    }

    void makeFolder(const std::string &folder, int depth)
    {
        m_folders.push_back(folder);
        std::set<std::string> used;
        const std::size_t files = pick(6);
        const std::size_t dirs = depth < 3 ? pick(depth == 0 ? 4 : 3) : 0;
        for (std::size_t i = 0; i < files + dirs; ++i) {
            const std::string name = any(names());
            if (!used.insert(name).second)
                continue;
            const std::string path = folder.empty() ? name : folder + "/" + name;
            m_paths.push_back(path);
            if (i < files && chance(0.05)) {
                // A link, even to a folder, is not a folder to git: folder-only rules miss it.
                std::filesystem::create_directory_symlink(".", m_root + "/" + path);
            } else if (i < files) {
                writeFile(m_root + "/" + path, "x\n");
            } else {
                std::filesystem::create_directories(m_root + "/" + path);
                makeFolder(path, depth + 1);
            }
        }
    }

    // One random character position of `s` turned into a wildcard or a class.
    std::string mutate(std::string s)
    {
        if (s.empty())
            return s;
        const std::size_t at = pick(s.size());
        if (s[at] == '/')
            return s;
        const std::string c(1, s[at]);
        static const std::vector<std::string> forms
            = { "?",       "*",      "[%]",         "[!%]",        "[^%]",
                "[%z]",    "[a-c]",  "[[:alpha:]]", "[[:punct:]]", "[[:digit:][:upper:]]",
                "\\%",     "[!a-z]", "**",          "[]%]",        "[%-]",
                "[a-%-z]", "*[%]",   "*?" };
        std::string form = any(forms);
        if (const auto p = form.find('%'); p != std::string::npos)
            form.replace(p, 1, c);
        s.replace(at, 1, form);
        return s;
    }

    std::string randomRule(const std::string &folder, bool global)
    {
        static const std::vector<std::string> junk
            = { "*", "**", "a*", "*a*", "?", "[", "a[", "[]]", "[!]a]", "[a-]", "***", "a/**",
                "**/", "/*", "*/", "*/a", "*.log", "*.b", "\\#a", "\\!a", "#a", "!a", "a\\", "a\\ ",
                "b\\ ", "b ", "/", "[[:foo:]]", "[[:alpha:]", "**/*.txt", "a/**/b", "**/a/**",
                "/**/b", "a**/b", "**a", "a/*", "*/*", "\\*", "\\[a]", "[\\]]",
                // '*' before a class or '?' must still stop at a slash
                "*[a]", "a/*[b]", "*/*[!/]", "*?", "a/*?", "*/?",
                // a range ends a range; a class name is no range start
                "[a-b-c]*", "[[:alpha:]-z]", "[--/]*" };
        std::string rule;
        if (m_paths.empty() || chance(0.15)) {
            rule = any(junk);
            if (rule.find_first_not_of("*?/") == std::string::npos && chance(0.7))
                rule = any(junk);
        } else {
            std::string path = any(m_paths);
            // Rules mostly name things below their own folder.
            const std::string base = folder.empty() ? "" : folder + "/";
            if (!global && !base.empty() && path.starts_with(base) && chance(0.8))
                path = path.substr(base.size());
            const std::string name = path.substr(path.rfind('/') + 1);
            switch (pick(9)) {
            case 0:
            case 1:
                rule = name;
                break;
            case 2:
                rule = "/" + path;
                break;
            case 3:
                rule = path;
                break;
            case 4:
                rule = "**/" + name;
                break;
            case 5:
                rule = (path.find('/') == std::string::npos ? path : path.substr(0, path.find('/')))
                    + "/**";
                break;
            case 6: {
                const auto slash = path.find('/');
                rule = slash == std::string::npos ? "**/" + path
                                                  : path.substr(0, slash) + "/**/" + name;
                break;
            }
            case 7:
                rule = name.find('.') != std::string::npos ? "*" + name.substr(name.rfind('.'))
                                                           : name + "*";
                break;
            default:
                rule = "*" + name.substr(name.size() / 2);
                break;
            }
            if (chance(0.35))
                rule = mutate(rule);
            // Rules that take every name leave nothing to compare: keep them rare.
            if (rule.find_first_not_of("*?/") == std::string::npos && chance(0.8))
                rule = name;
            if (chance(0.3))
                rule += "/";
        }
        if (chance(0.3))
            rule = "!" + rule;
        if (chance(0.06))
            rule += "  ";
        if (chance(0.05))
            rule = "# " + rule;
        return rule;
    }

    void writeRules(const std::string &path, const std::string &folder, bool absolute = false)
    {
        std::string content;
        if (chance(0.1))
            content += "\xEF\xBB\xBF";
        const bool crlf = chance(0.15);
        const std::size_t lines = 1 + pick(6);
        for (std::size_t i = 0; i < lines; ++i) {
            if (chance(0.08))
                content += crlf ? "\r\n" : "\n";
            content += randomRule(folder, absolute || path.starts_with(".git/"));
            if (i + 1 < lines || chance(0.7))
                content += crlf ? "\r\n" : "\n";
        }
        writeFile(absolute ? path : m_root + "/" + path, content);
        m_description += "--- " + (absolute ? path : path) + "\n" + visible(content) + "\n";
    }

    std::mt19937 m_rng;
    std::string m_root;
    std::vector<std::string> m_folders;
    std::vector<std::string> m_paths;
    std::string m_description;
};

} // namespace orvane::test
