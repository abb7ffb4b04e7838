// The floor for a synced replace: the least work any tool must do to replace a text in the
// files of a tree and leave every change durable, with no search cost and no checks. It reads
// a list made before the clock starts (one line per mask file: "R path" for a file that holds
// the text, "S path" for one that does not), then, on `threads` threads, reads every listed
// file and, for each "R" file, writes the new content into a new file beside it. Then, by
// `mode`:
//   fsync:  each new file is fdatasync()ed alone, on the thread that wrote it, and renamed
//           over the original; last, one fsync per folder that had renames (on the threads).
//           Waits for the run's own data only.
//   syncfs: once every new file is written, one syncfs, then every rename, then one more
//           syncfs for the renames. The fewest syncs, but each waits for whatever else is
//           unwritten on the file system.
// Nothing else: no attributes copied beyond the mode, no change check, no lease, no report.
//
//   floor LIST FIND REPLACE [threads] [fsync|syncfs]
//
// Prints the seconds from the first read to the last folder sync. The process's own start and
// the list's reading are outside that figure, as the benchmark times it as a command too.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct Entry
{
    bool rewrite;
    std::string path;
};

bool readAll(int fd, std::string &out)
{
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0)
        return false;
    out.resize(std::size_t(st.st_size));
    std::size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        got += std::size_t(n);
    }
    out.resize(got);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: floor LIST FIND REPLACE [threads]\n");
        return 2;
    }
    const std::string find = argv[2];
    const std::string repl = argv[3];
    const unsigned threads = argc > 4 ? unsigned(std::atoi(argv[4])) : 32u;
    const bool batch = argc > 5 && std::string(argv[5]) == "syncfs";
    std::vector<Entry> entries;
    {
        std::ifstream list(argv[1]);
        std::string line;
        while (std::getline(list, line)) {
            if (line.size() > 2)
                entries.push_back({ line[0] == 'R', line.substr(2) });
        }
    }

    const auto start = std::chrono::steady_clock::now();
    std::atomic<std::size_t> next { 0 };
    std::atomic<bool> failed { false };
    std::mutex foldersMutex;
    std::set<std::string> folders;
    std::vector<std::pair<std::string, std::string>> renames; // syncfs: made after the sync
    auto work = [&] {
        std::string content;
        std::string out;
        for (;;) {
            const std::size_t i = next.fetch_add(1);
            if (i >= entries.size())
                return;
            const Entry &e = entries[i];
            const int fd = ::open(e.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            if (fd < 0 || !readAll(fd, content)) {
                failed = true;
                if (fd >= 0)
                    ::close(fd);
                continue;
            }
            struct stat st
            {
            };
            ::fstat(fd, &st);
            ::close(fd);
            if (!e.rewrite)
                continue;
            out.clear();
            std::size_t at = 0;
            for (;;) {
                const std::size_t hit = content.find(find, at);
                if (hit == std::string::npos)
                    break;
                out.append(content, at, hit - at);
                out += repl;
                at = hit + find.size();
            }
            out.append(content, at, std::string::npos);
            const std::string temp = e.path + ".floor-tmp";
            const int t
                = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
            if (t < 0 || ::write(t, out.data(), out.size()) != ssize_t(out.size())
                || (!batch
                    && (::fdatasync(t) != 0 || ::rename(temp.c_str(), e.path.c_str()) != 0))) {
                failed = true;
            }
            if (t >= 0)
                ::close(t);
            const std::string folder = e.path.substr(0, e.path.rfind('/'));
            std::lock_guard lock(foldersMutex);
            if (batch)
                renames.emplace_back(temp, e.path);
            else
                folders.insert(folder);
        }
    };
    std::vector<std::thread> pool;
    for (unsigned i = 0; i < std::max(threads, 1u); ++i)
        pool.emplace_back(work);
    for (std::thread &t : pool)
        t.join();

    if (batch && !entries.empty()) {
        const std::string first = entries.front().path;
        const int fd
            = ::open(first.substr(0, first.rfind('/')).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 || ::syncfs(fd) != 0)
            failed = true;
        for (const auto &[from, to] : renames) {
            if (::rename(from.c_str(), to.c_str()) != 0)
                failed = true;
        }
        if (fd < 0 || ::syncfs(fd) != 0)
            failed = true;
        if (fd >= 0)
            ::close(fd);
    }

    // The folders' renames, synced concurrently too.
    std::vector<std::string> list(folders.begin(), folders.end());
    next = 0;
    pool.clear();
    for (unsigned i = 0; i < std::max(threads, 1u); ++i) {
        pool.emplace_back([&] {
            for (;;) {
                const std::size_t k = next.fetch_add(1);
                if (k >= list.size())
                    return;
                const int d = ::open(list[k].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (d < 0 || ::fsync(d) != 0)
                    failed = true;
                if (d >= 0)
                    ::close(d);
            }
        });
    }
    for (std::thread &t : pool)
        t.join();
    const double seconds
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("floor_seconds=%.4f files=%zu\n", seconds, entries.size());
    return failed ? 1 : 0;
}
