// Regression tests for a program that writes into a file while a rewrite of it is being
// installed: its bytes must end up in the file, never in a replaced or overwritten copy.

#include "platform/fault_point.h"
#include "platform/file_system.h"
#include "platform/safe_rewrite.h"

#include "temp_folder.h"

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace orvane::platform {
namespace {

using test::TempFolder;

class LastWriter : public TempFolder
{
protected:
    void TearDown() override
    {
        setFaultHook(nullptr);
        if (s_late.joinable())
            s_late.join();
        TempFolder::TearDown();
    }

    // Another program's append: its own open, one write, close.
    static void appendLine(const std::string &file)
    {
        const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, kLine, sizeof kLine - 1), ssize_t(sizeof kLine - 1));
        ::close(fd);
    }

    // Prepares the rewrite of `name` with `bytes` up to finish(); the reader's descriptor is
    // the rewrite's, as in a run.
    bool prepare(SafeRewrite &writer, Folder &folder, const char *name, const std::string &bytes,
                 FsError &error)
    {
        FileReader reader;
        if (!folder.open(root(), error) || !reader.read(folder, name, error)
            || !writer.begin(folder, name, reader, error, SafeRewrite::Original::Take))
            return false;
        writer.append(bytes);
        return writer.finish(error);
    }

    static bool leftovers(const std::string &dir)
    {
        for (const std::string &name : readdirNames(dir)) {
            if (name.find(".orvane-") != std::string::npos)
                return true;
        }
        return false;
    }

    static constexpr char kLine[] = "appended by another program\n";
    static inline std::string s_file;
    static inline std::atomic<int> s_calls { 0 };
    static inline std::thread s_late;
};

// Broke: a program that opened the file between the last check and the rename wrote into the
// replaced original, which the rename then unlinked: its line was lost and the file listed as
// replaced.
TEST_F(LastWriter, AWriterThatOpensJustBeforeTheRenameKeepsItsLine)
{
    const std::string file = path("f.txt");
    writeFile(file, "old text\n");
    SafeRewrite writer;
    Folder folder;
    FsError error;
    ASSERT_TRUE(prepare(writer, folder, "f.txt", "new text\n", error)) << error.reason;
    ASSERT_EQ(writer.mode(), RewriteMode::Rename);

    s_file = file;
    s_calls = 0;
    setFaultHook([](FaultOp op) {
        if (op == FaultOp::Rename && s_calls++ == 0)
            appendLine(s_file);
        return 0;
    });
    const bool installed = writer.install(error);
    setFaultHook(nullptr);

    EXPECT_FALSE(installed);
    EXPECT_NE(error.reason.find("in use by another program"), std::string::npos) << error.reason;
    EXPECT_EQ(readFile(file), std::string("old text\n") + kLine);
    EXPECT_FALSE(leftovers(root()));
}

// Broke: the in-place rewrite of a file with a second link gave up its read lease before the
// safety copy: a line appended while the copy was made was overwritten, and the file listed
// as replaced.
TEST_F(LastWriter, AWriterDuringTheSafetyCopyOfAnInPlaceRewriteKeepsItsLine)
{
    const std::string file = path("f.txt");
    const std::string old(std::size_t(2) << 20, 'a');
    writeFile(file, old);
    ASSERT_EQ(::link(file.c_str(), path("g.txt").c_str()), 0);
    SafeRewrite writer;
    Folder folder;
    FsError error;
    ASSERT_TRUE(prepare(writer, folder, "f.txt", std::string(old.size(), 'b'), error))
        << error.reason;
    ASSERT_EQ(writer.mode(), RewriteMode::InPlace);

    // The first sync of install() is the safety copy's.
    s_file = file;
    s_calls = 0;
    setFaultHook([](FaultOp op) {
        if (op == FaultOp::Sync && s_calls++ == 0)
            appendLine(s_file);
        return 0;
    });
    const bool installed = writer.install(error);
    setFaultHook(nullptr);

    EXPECT_FALSE(installed);
    EXPECT_NE(error.reason.find("in use by another program"), std::string::npos) << error.reason;
    EXPECT_EQ(readFile(file), old + kLine);
    EXPECT_EQ(readFile(path("g.txt")), old + kLine);
    EXPECT_FALSE(leftovers(root()));
}

// Broke: a program that opened the file while it was overwritten in place appended to the
// old length, and the truncation to the new length then cut its line off.
TEST_F(LastWriter, AWriterDuringAnInPlaceOverwriteWaitsAndAppendsToTheNewText)
{
    const std::string file = path("f.txt");
    const std::string old(std::size_t(1) << 20, 'a');
    writeFile(file, old);
    ASSERT_EQ(::link(file.c_str(), path("g.txt").c_str()), 0);
    const std::string fresh(old.size() - 10, 'b');
    SafeRewrite writer;
    Folder folder;
    FsError error;
    ASSERT_TRUE(prepare(writer, folder, "f.txt", fresh, error)) << error.reason;
    ASSERT_EQ(writer.mode(), RewriteMode::InPlace);

    // Once the overwrite has begun (its first write), the other program starts; the rewrite
    // goes on once the program has either written or been held at its open for a while.
    s_file = file;
    s_calls = 0;
    static std::atomic<bool> done;
    done = false;
    setFaultHook([](FaultOp op) {
        if (op == FaultOp::Allocate || op != FaultOp::Truncate || s_calls++ != 0)
            return 0;
        s_late = std::thread([] {
            appendLine(s_file);
            done = true;
        });
        for (int i = 0; i < 40 && !done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return 0;
    });
    const bool installed = writer.install(error);
    setFaultHook(nullptr);
    s_late.join();

    EXPECT_TRUE(installed) << error.reason;
    EXPECT_EQ(readFile(file), fresh + kLine);
    EXPECT_FALSE(leftovers(root()));
}

} // namespace
} // namespace orvane::platform
