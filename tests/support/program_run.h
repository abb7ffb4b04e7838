#pragma once

// The one way the tests run a built program: in a child process, with standard output and
// error captured in files of a scratch folder outside any tree the program searches, and
// optionally under a resource limit or with nobody reading its standard output.

#include "tests/support/temp_tree.h"

#include <cstddef>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace orvane::test {

struct ProgramResult
{
    int status = -1; // exit status, or -100 - signal
    std::string out;
    std::string err;
    std::size_t peakKiB = 0; // the child's largest resident size
    // Standard output, line by line.
    std::vector<std::string> lines() const;
};

struct ProgramOptions
{
    // Standard output is a pipe nobody reads: every write to it fails with EPIPE (what
    // `| head` gives once head is done).
    bool stdoutToClosedPipe = false;
    // When set, standard output is this descriptor, e.g. the write end of a pipe the test
    // reads (and closes when it has read enough, as `| head` does).
    int stdoutFd = -1;
    // Standard output and error go to /dev/null, for runs whose output is large and unread.
    bool discardOutput = false;
    // Limits this resource to limitValue (soft and hard, as `ulimit` sets them) in the child;
    // it exits with 126 when the limit cannot be set. -1: no limit.
    int limitResource = -1;
    rlim_t limitValue = 0;
    // When set, the child's PATH, and a bare program name is looked up in it (as a desktop
    // launcher or a shell does).
    std::string searchPath;

    static ProgramOptions closedStdout()
    {
        ProgramOptions options;
        options.stdoutToClosedPipe = true;
        return options;
    }
    static ProgramOptions outputDiscarded()
    {
        ProgramOptions options;
        options.discardOutput = true;
        return options;
    }
    static ProgramOptions limited(int resource, rlim_t value)
    {
        ProgramOptions options;
        options.limitResource = resource;
        options.limitValue = value;
        return options;
    }
    static ProgramOptions searching(std::string path)
    {
        ProgramOptions options;
        options.searchPath = std::move(path);
        return options;
    }
};

// A program started in the background, e.g. to be sent a signal while it runs.
class StartedProgram
{
public:
    StartedProgram(const std::vector<std::string> &argv, const ProgramOptions &options = {});
    ~StartedProgram(); // kills and reaps a child not waited for
    StartedProgram(const StartedProgram &) = delete;
    StartedProgram &operator=(const StartedProgram &) = delete;

    pid_t pid() const { return m_pid; }
    // Waits for the child to end and collects what it wrote.
    ProgramResult wait();

private:
    TempTree m_scratch;
    pid_t m_pid = -1;
};

ProgramResult runProgram(const std::vector<std::string> &argv, const ProgramOptions &options = {});

// The built command-line program.
const char *cliPath();
ProgramResult runCli(const std::vector<std::string> &arguments, const ProgramOptions &options = {});

} // namespace orvane::test
