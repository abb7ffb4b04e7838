/*
 * Runs a program in a forked child whose standard output and error go to files in a per-run
 * TempTree (or to /dev/null), then reaps it and reads those files back. StartedProgram's
 * constructor builds the argument list, environment and pipe before forking, so the child only
 * opens, dups, sets a limit and execs. wait() collects the exit status, peak memory and output.
 * The destructor kills and reaps a child that was never waited for. runProgram and runCli are
 * one-shot wrappers: construct, wait, discard.
 */
#include "tests/support/program_run.h"

#include <csignal>
#include <fcntl.h>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

namespace orvane::test {

namespace {

// The first executable `name` in the folders of `searchPath`, as execvp finds it; `name` when
// there is none (the exec then fails, as execvp's would).
std::string lookUp(const std::string &name, const std::string &searchPath)
{
    // Walks the colon-separated folders in order; e.g. "/a::/b" tries "/a/name", then "./name" (an
    // empty folder means the current one), then "/b/name".
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = searchPath.find(':', start);
        // When no colon is left, colon is npos, so colon - start is huge and substr takes the
        // rest; the last folder needs no special case.
        std::string folder = searchPath.substr(start, colon - start);
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (colon == std::string::npos)
            return name;
        start = colon + 1;
    }
}

} // namespace

std::vector<std::string> ProgramResult::lines() const
{
    std::vector<std::string> result;
    std::istringstream stream(out);
    for (std::string line; std::getline(stream, line);)
        result.push_back(line);
    return result;
}

StartedProgram::StartedProgram(const std::vector<std::string> &argv, const ProgramOptions &options)
{
    const std::string outPath = options.discardOutput ? "/dev/null" : m_scratch.path("out");
    const std::string errPath = options.discardOutput ? "/dev/null" : m_scratch.path("err");
    // Everything the child needs is made before the fork: after it, in a process with
    // threads, only async-signal-safe calls.
    std::vector<char *> args;
    for (const std::string &argument : argv)
        args.push_back(const_cast<char *>(argument.c_str()));
    args.push_back(nullptr);
    std::string program = argv.at(0);
    std::vector<std::string> variables;
    // Copies the parent's environment, dropping PATH= entries only when searchPath replaces them,
    // so the child sees one PATH.
    for (char **variable = environ; *variable; ++variable) {
        if (options.searchPath.empty() || !std::string_view(*variable).starts_with("PATH="))
            variables.emplace_back(*variable);
    }
    if (!options.searchPath.empty()) {
        variables.push_back("PATH=" + options.searchPath);
        // A name containing a slash is used as given; only a bare name is resolved here, since
        // execve itself does no search.
        if (program.find('/') == std::string::npos)
            program = lookUp(program, options.searchPath);
    }
    std::vector<char *> environment;
    // These pointers point into the strings of `variables`, which is not changed again, so they
    // stay valid up to execve.
    for (std::string &variable : variables)
        environment.push_back(variable.data());
    environment.push_back(nullptr);
    int ends[2] = { -1, -1 };
    if (options.stdoutToClosedPipe) {
        // With the read end closed below, the pipe has no reader, so the child's writes raise
        // SIGPIPE or fail with EPIPE. O_CLOEXEC keeps the original write end out of the exec'd
        // program; only its dup2 copy on stdout remains.
        if (::pipe2(ends, O_CLOEXEC) != 0)
            throw std::runtime_error("no pipe");
        ::close(ends[0]); // nobody reads
    }

    m_pid = ::fork();
    if (m_pid == 0) {
        // Scratch files are opened even when stdout is replaced later; O_CLOEXEC closes these
        // originals at exec, while their dup2 copies stay open.
        int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (options.stdoutToClosedPipe)
            out = ends[1];
        // Precedence for stdout: stdoutFd, then the closed pipe, then the out file.
        if (options.stdoutFd >= 0)
            out = options.stdoutFd;
        if (out < 0 || err < 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0)
            ::_exit(126);
        if (options.limitResource >= 0) {
            const rlimit limit { options.limitValue, options.limitValue };
            if (::setrlimit(options.limitResource, &limit) != 0)
                ::_exit(126);
        }
        ::execve(program.c_str(), args.data(), environment.data());
        ::_exit(127);
    }
    // The parent drops its copy of the write end; this happens before the fork check, so a failed
    // fork leaks no descriptor.
    if (ends[1] >= 0)
        ::close(ends[1]);
    if (m_pid < 0)
        throw std::runtime_error("no child process");
}

StartedProgram::~StartedProgram()
{
    // m_pid is positive only for a child not yet waited for. wait() sets it to -1, and a
    // constructor that throws runs no destructor.
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
}

ProgramResult StartedProgram::wait()
{
    ProgramResult result;
    int status = 0;
    rusage usage {};
    ::wait4(m_pid, &status, 0, &usage);
    // Marked as reaped, so the destructor never signals a pid that may since have been reused.
    m_pid = -1;
    // Example: exit(3) gives 3; a kill by SIGKILL (9) gives -100 - 9 = -109.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -100 - WTERMSIG(status);
    // On Linux, ru_maxrss is in kilobytes.
    result.peakKiB = std::size_t(usage.ru_maxrss);
    // With discardOutput these files were never made, so out and err read as "".
    result.out = readWholeFile(m_scratch.path("out"));
    result.err = readWholeFile(m_scratch.path("err"));
    return result;
}

ProgramResult runProgram(const std::vector<std::string> &argv, const ProgramOptions &options)
{
    // The temporary's destructor runs after wait(), finds m_pid at -1 and only removes the scratch
    // folder.
    return StartedProgram(argv, options).wait();
}

const char *cliPath()
{
    return ORVANE_CLI_PATH;
}

ProgramResult runCli(const std::vector<std::string> &arguments, const ProgramOptions &options)
{
    // argv[0] is the CLI's full path, so no PATH lookup happens even when searchPath is set.
    std::vector<std::string> argv { cliPath() };
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runProgram(argv, options);
}

} // namespace orvane::test
