/*
 * Gives each TempTree a fresh folder made by mkdtemp and removes it, with everything in it, on
 * destruction. All other members build their paths from m_root through path() and wrap POSIX or
 * std::filesystem calls, throwing runtime_error where a member promises a result. The free helpers
 * read, write and list whole files by absolute path. memoryBase picks a base that callers may pass
 * to the base constructor.
 */
#include "tests/support/temp_tree.h"

#include <algorithm>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/statfs.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace orvane::test {

namespace {

// Compared with statfs's f_type to tell whether /dev/shm is a tmpfs.
constexpr long kTmpfsMagic = 0x01021994;

std::string makeFolderUnder(const std::string &base)
{
    // mkdtemp replaces the six X's in place, so pattern becomes the new folder's name; the folder
    // is created with mode 0700.
    std::string pattern = base + "/orvane-test-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("no temporary folder could be made in " + base);
    return pattern;
}

// Appends to names and returns false only when the folder cannot be opened; readdirNames ignores
// that result, while listing throws on it.
bool listNames(const std::string &folder, std::vector<std::string> &names)
{
    DIR *dir = ::opendir(folder.c_str());
    if (!dir)
        return false;
    while (const dirent *entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    ::closedir(dir);
    return true;
}

} // namespace

std::string readWholeFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    // When the file could not be opened, nothing is streamed and the result is "".
    bytes << in.rdbuf();
    return bytes.str();
}

void writeWholeFile(const std::string &path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Checked after the write, so a failed open and a failed write both throw.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::vector<std::string> readdirNames(const std::string &folder)
{
    std::vector<std::string> names;
    listNames(folder, names);
    return names;
}

TempTree::TempTree()
    : m_root(makeFolderUnder(fs::temp_directory_path().string()))
{
}

TempTree::TempTree(const std::string &base)
    : m_root(makeFolderUnder(base))
{
}

TempTree::~TempTree()
{
    // Tests take permissions away; give them back so everything can be removed.
    std::error_code error;
    // The error_code overloads keep the destructor from throwing; the first error ends the walk,
    // and remove_all is still tried. Each folder gets owner rwx back before increment descends
    // into it, so the walk can read it. Symlinks are skipped because permissions() would follow
    // them out of the tree.
    for (auto it = fs::recursive_directory_iterator(m_root, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_directory(error) && !it->is_symlink(error))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
    }
    fs::remove_all(m_root, error);
}

std::string TempTree::memoryBase()
{
    struct statfs facts;
    // A writable tmpfs is required; otherwise the result is the same base TempTree() uses.
    if (::statfs("/dev/shm", &facts) == 0 && facts.f_type == kTmpfsMagic
        && ::access("/dev/shm", W_OK) == 0)
        return "/dev/shm";
    return fs::temp_directory_path().string();
}

std::string TempTree::path(std::string_view relative) const
{
    // An empty relative path means the root itself, so listing("") lists the top folder.
    if (relative.empty())
        return m_root;
    return m_root + "/" + std::string(relative);
}

std::string TempTree::write(std::string_view relative, std::string_view bytes) const
{
    const std::string target = path(relative);
    // For a file at the top, parent_path is the root, which exists, so create_directories does
    // nothing.
    fs::create_directories(fs::path(target).parent_path());
    writeWholeFile(target, bytes);
    return target;
}

void TempTree::mkdir(std::string_view relative) const
{
    fs::create_directories(path(relative));
}

std::string TempTree::read(std::string_view relative) const
{
    std::ifstream in(path(relative), std::ios::binary);
    // Unlike readWholeFile, a missing or unreadable file throws instead of reading as "".
    if (!in)
        throw std::runtime_error("cannot read " + path(relative));
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

struct stat TempTree::stat(std::string_view relative) const
{
    struct stat facts
    {
    };
    if (::stat(path(relative).c_str(), &facts) != 0)
        throw std::runtime_error("cannot stat " + path(relative));
    return facts;
}

struct stat TempTree::lstat(std::string_view relative) const
{
    struct stat facts
    {
    };
    if (::lstat(path(relative).c_str(), &facts) != 0)
        throw std::runtime_error("cannot lstat " + path(relative));
    return facts;
}

std::vector<std::string> TempTree::listing(std::string_view relative) const
{
    std::vector<std::string> names;
    if (!listNames(path(relative), names))
        throw std::runtime_error("cannot list " + path(relative));
    return names;
}

std::vector<std::string> TempTree::allEntries() const
{
    std::vector<std::string> entries;
    // Throws filesystem_error on any unreadable folder, unlike the destructor's walk. Paths are
    // relative to the root and sorted, so results do not depend on readdir order; e.g. "a",
    // "a/b.txt", "c".
    for (const auto &entry : fs::recursive_directory_iterator(m_root))
        entries.push_back(fs::relative(entry.path(), m_root).string());
    std::sort(entries.begin(), entries.end());
    return entries;
}

} // namespace orvane::test
