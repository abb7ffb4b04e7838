#include "cli/cli_sink.h"

#include "cli/json_text.h"
#include "cli/terminal_text.h"
#include "platform/file_system.h"
#include "platform/sys_call.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace orvane::cli {

namespace {

constexpr std::size_t kFlushAt = 1 << 16;

// A name in a diff's file lines: as it stands when that is unambiguous, else in double quotes
// with C escapes (octal for bytes outside printable ASCII), which patch and git apply read.
void appendDiffName(std::string &out, std::string_view prefix, std::string_view path)
{
    bool plain = true;
    for (const char c : path) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F || c == '"' || c == '\\')
            plain = false;
    }
    if (plain) {
        out += prefix;
        out += path;
        return;
    }
    out += '"';
    out += prefix;
    for (const char c : path) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (u < 0x20 || u >= 0x7F) {
                out += '\\';
                out += static_cast<char>('0' + (u >> 6));
                out += static_cast<char>('0' + (u >> 3 & 7));
                out += static_cast<char>('0' + (u & 7));
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

} // namespace

CliSink::CliSink(const CliSettings &settings, int outFd, std::FILE *errors)
    : m_settings(settings)
    , m_outFd(outFd)
    , m_errors(errors)
    , m_action(settings.settings.Action)
{
    m_outTerminal = ::isatty(outFd) == 1;
    m_errorsTerminal = errors && ::isatty(::fileno(errors)) == 1;
    m_out.reserve(kFlushAt + 4096);
}

CliSink::~CliSink()
{
    flush();
}

void CliSink::appendName(std::string_view name)
{
    // A terminal would act on escape sequences in a name; a program reading a pipe gets it
    // byte for byte, and -0 is always for a program.
    if (m_outTerminal && !m_settings.nullTerminated)
        appendTerminalName(m_out, name);
    else
        m_out += name;
}

void CliSink::endRecord()
{
    m_out += m_settings.nullTerminated ? '\0' : '\n';
    if (m_out.size() >= kFlushAt)
        flush();
}

void CliSink::fileListed(const ResultRow &row, std::int64_t matches)
{
    const std::string path = platform::joinPath(row.FolderPath, row.FileName);

    switch (m_settings.form) {
    case OutputForm::Diff:
        return; // the changes went out with fileChanges
    case OutputForm::Paths:
        appendName(path);
        break;
    case OutputForm::Json:
        m_out += "{\"type\":\"file\",\"path\":";
        appendJsonName(m_out, path);
        m_out += ",\"name\":";
        appendJsonName(m_out, row.FileName);
        m_out += ",\"folder\":";
        appendJsonName(m_out, row.FolderPath);
        m_out += ",\"size\":";
        m_out += std::to_string(row.SizeBytes);
        m_out += ",\"type_text\":";
        appendJsonString(m_out, row.TypeText);
        m_out += ",\"date\":";
        appendJsonString(m_out, isoDate(row.ModifiedSec));
        m_out += ",\"matches\":";
        m_out += std::to_string(matches);
        m_out += ",\"encoding\":";
        appendJsonString(m_out, EncodingName(row.TextEncoding));
        m_out += '}';
        break;
    case OutputForm::Rows:
        appendName(row.FileName);
        m_out += '\t';
        appendName(row.FolderPath);
        m_out += '\t';
        m_out += row.SizeText;
        m_out += '\t';
        m_out += row.TypeText;
        m_out += '\t';
        m_out += row.DateText;
        break;
    }
    endRecord();
}

void CliSink::fileChanges(const std::string &relativePath, std::string_view hunks)
{
    // A file whose rewrite puts back the same bytes changes nothing a patch could show.
    if (hunks.empty())
        return;
    m_out += "--- ";
    appendDiffName(m_out, "a/", relativePath);
    m_out += "\n+++ ";
    appendDiffName(m_out, "b/", relativePath);
    m_out += '\n';
    m_out.append(hunks);
    if (m_out.size() >= kFlushAt)
        flush();
}

void CliSink::fileChangesPart(const std::string &relativePath, std::string_view part, bool first)
{
    if (first) {
        m_out += "--- ";
        appendDiffName(m_out, "a/", relativePath);
        m_out += "\n+++ ";
        appendDiffName(m_out, "b/", relativePath);
        m_out += '\n';
    }
    // A large part goes out as it is, never copied into the buffer.
    if (part.size() >= kFlushAt) {
        flush();
        writeOut(part);
        return;
    }
    m_out.append(part);
    if (m_out.size() >= kFlushAt)
        flush();
}

void CliSink::summary(const RunSummary &summary)
{
    m_action = summary.action;
    m_changed = summary.changed;
    m_scanned = summary.scanned;
    m_stopped = m_stopped || summary.stopped;
}

void CliSink::failure(const RunFailure &failure)
{
    ++m_failures;
    if (m_settings.form == OutputForm::Json) {
        m_out += "{\"type\":\"failure\",\"path\":";
        appendJsonName(m_out, failure.path);
        m_out += ",\"reason\":";
        appendJsonString(m_out, failure.reason);
        m_out += "}";
        endRecord();
    }
    // Records listed so far go out first, so a terminal shows both streams in order.
    flush();
    if (m_errorsTerminal) {
        std::string path;
        appendTerminalName(path, failure.path);
        std::fprintf(m_errors, "%s: %s\n", path.c_str(), terminalSafe(failure.reason).c_str());
    } else {
        std::fprintf(m_errors, "%s: %s\n", failure.path.c_str(), failure.reason.c_str());
    }
    std::fflush(m_errors);
}

void CliSink::skipped(const std::string &path, SkipCause cause)
{
    m_skips.add(cause);
    if (m_settings.form != OutputForm::Json)
        return;
    m_out += "{\"type\":\"skip\",\"path\":";
    appendJsonName(m_out, path);
    m_out += ",\"reason\":\"";
    m_out += SkipCauseName(cause);
    m_out += "\"}";
    endRecord();
}

void CliSink::finish(bool stopped)
{
    stopped = stopped || m_stopped;
    std::string text = SummaryText(m_action, m_changed, m_scanned);
    if (m_settings.dryRun)
        text += " (dry run: nothing written)";
    if (stopped)
        text += " (stopped)";

    if (m_settings.form == OutputForm::Json) {
        m_out += "{\"type\":\"summary\",\"action\":\"";
        m_out += actionName(m_action);
        m_out += "\",\"changed\":" + std::to_string(m_changed);
        m_out += ",\"scanned\":" + std::to_string(m_scanned);
        m_out += ",\"failed\":" + std::to_string(m_failures);
        m_out += ",\"skipped\":{";
        for (std::size_t i = 0; i < kSkipCauses; ++i) {
            if (i > 0)
                m_out += ',';
            m_out += '"';
            m_out += SkipCauseName(SkipCause(i));
            m_out += "\":" + std::to_string(m_skips.byCause[i]);
        }
        m_out += '}';
        m_out += ",\"stopped\":";
        m_out += stopped ? "true" : "false";
        m_out += ",\"dry_run\":";
        m_out += m_settings.dryRun ? "true" : "false";
        m_out += '}';
        endRecord();
    }
    // Standard output is for records when a program reads it; a summary that cannot reach
    // it goes to standard error rather than nowhere.
    const bool summaryOut = m_settings.form == OutputForm::Rows && !m_settings.nullTerminated;
    if (summaryOut) {
        m_out += text;
        m_out += '\n';
    }
    flush();
    if (!summaryOut || m_outBroken)
        std::fprintf(m_errors, "%s\n", text.c_str());
    if (m_outputError != 0)
        std::fprintf(m_errors, "orvane-replace-cli: write error: %s\n",
                     std::strerror(m_outputError));
    // What was left alone, and the option that would include it.
    if (m_skips.total() > 0) {
        const std::string skipped
            = SkippedText(m_skips, SkipHints { " (--binary)", " (--no-ignore)" });
        std::fprintf(m_errors, "skipped: %s\n", skipped.c_str());
    }
    std::fflush(m_errors);
}

void CliSink::flush()
{
    writeOut(m_out);
    m_out.clear();
}

void CliSink::writeOut(std::string_view bytes)
{
    std::size_t done = 0;
    while (!m_outBroken && done < bytes.size()) {
        const ssize_t wrote = platform::retryOnSignal(
            [&] { return ::write(m_outFd, bytes.data() + done, bytes.size() - done); });
        if (wrote < 0) {
            m_outBroken = true;
            // Nobody reads what the run prints any more (SIGPIPE is ignored, so the write
            // fails instead): finishing the tree would be work for nobody. A run that has
            // already returned is not stopped by it.
            if (errno == EPIPE) {
                if (stopRun())
                    m_stoppedByClosedOutput = true;
            } else {
                // What was listed is lost: as GNU tools do, the write error is told and the
                // run goes no further (each file whole, as Stop leaves them).
                m_outputError = errno;
                stopRun();
            }
            break;
        }
        done += static_cast<std::size_t>(wrote);
    }
}

} // namespace orvane::cli
