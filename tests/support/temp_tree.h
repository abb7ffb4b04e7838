#pragma once

// The one temporary folder tree of the tests: a fresh folder under $TMPDIR (or /tmp, or a
// base of the test's choosing), removed with all it holds when the tree goes, even where a
// test took permissions away. Plus the whole-file helpers every layer's tests need.

#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace orvane::test {

// The file's bytes, "" when it cannot be read.
std::string readWholeFile(const std::string &path);
// Creates or truncates the file (not its folders) to hold exactly these bytes; throws when
// it cannot.
void writeWholeFile(const std::string &path, std::string_view bytes);
// Names in the folder, in the order readdir gives them; "." and ".." left out. Empty when it
// cannot be listed.
std::vector<std::string> readdirNames(const std::string &folder);

class TempTree
{
public:
    TempTree();
    // Under `base` (e.g. a tmpfs), throwing when no folder can be made there.
    explicit TempTree(const std::string &base);
    ~TempTree();
    TempTree(const TempTree &) = delete;
    TempTree &operator=(const TempTree &) = delete;

    // /dev/shm where it is a writable tmpfs, else the usual temporary folder: for tests that
    // make and remove many small trees, whose disk they do not test.
    static std::string memoryBase();

    const std::string &root() const { return m_root; }
    std::string path(std::string_view relative) const;
    // Creates the file (and its missing folders) holding exactly these bytes; its path.
    std::string write(std::string_view relative, std::string_view bytes) const;
    void mkdir(std::string_view relative) const;
    std::string read(std::string_view relative) const; // throws when it cannot
    struct stat stat(std::string_view relative) const; // follows links
    struct stat lstat(std::string_view relative) const;
    // Names in the folder, in the order readdir gives them; "." and ".." left out.
    std::vector<std::string> listing(std::string_view relative) const;
    // Every entry of the tree, for checking that nothing was left behind.
    std::vector<std::string> allEntries() const;

private:
    std::string m_root;
};

} // namespace orvane::test
