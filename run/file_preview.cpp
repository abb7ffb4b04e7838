/*
 * Works out what an action would do to one file without writing it, by giving the rewrite an
 * output that only counts edits and sizes or that builds unified-diff hunks. lookAtFile picks that
 * output from the action and the preview kind. streamChanges applies the action twice over one
 * plan, so large diffs go out in parts. StreamFileChanges reads a file again on the walk, checks
 * it is unchanged and sends its hunks to the sink.
 */
#include "run/file_preview.h"

#include "text/unified_diff.h"

namespace orvane {

namespace {

// Counts the edits and the new size; the new text itself goes nowhere.
class SizeOutput final : public RewriteOutput
{
public:
    explicit SizeOutput(std::size_t oldSize)
        : m_size(static_cast<std::int64_t>(oldSize))
    {
    }
    void append(std::string_view) override { }
    // The size starts at the old size and each edit swaps the replaced span for the replacement's
    // pieces: replacing bytes 10 to 14 with "abc" in a 100-byte text gives 99.
    void edit(std::size_t begin, std::size_t end,
              std::span<const std::string_view> replacement) override
    {
        ++m_edits;
        m_size -= static_cast<std::int64_t>(end - begin);
        for (std::string_view piece : replacement)
            m_size += static_cast<std::int64_t>(piece.size());
    }
    std::int64_t edits() const { return m_edits; }
    std::int64_t size() const { return m_size; }

private:
    std::int64_t m_size;
    std::int64_t m_edits = 0;
};

} // namespace

void lookAtFile(const ActionRewriter &rewriter, std::string_view text, RunPreview preview,
                bool countFinds, FileLook &look)
{
    look.hunks.clear();
    look.matches = 0;
    look.newSize = static_cast<std::int64_t>(text.size());
    // Just Find rewrites nothing, so newSize stays the text's size and matches is counted only
    // when asked.
    if (rewriter.action() == ActionKind::JustFind) {
        look.matched = rewriter.matches(text);
        if (look.matched && countFinds)
            look.matches = rewriter.countFinds(text);
        return;
    }
    // Hunks are held only for files up to kHeldDiffFile; a larger one is sized here like a plain
    // preview and flagged for the walk to stream.
    look.largeDiff = preview == RunPreview::Diff && text.size() > kHeldDiffFile;
    if (preview == RunPreview::Diff && !look.largeDiff) {
        DiffOutput out(text, look.hunks);
        look.matched = rewriter.apply(text, out);
        out.finish();
        look.matches = static_cast<std::int64_t>(out.edits());
        look.newSize = static_cast<std::int64_t>(out.newSize());
        return;
    }
    SizeOutput out(text.size());
    look.matched = rewriter.apply(text, out);
    look.matches = out.edits();
    look.newSize = out.size();
}

bool streamChanges(const ActionRewriter &rewriter, std::string_view text, DiffWriter &writer)
{
    DiffPlan plan;
    DiffOutput counting(text, plan);
    // The first pass only fills the plan, and an unmatched text ends here with nothing written;
    // the second pass writes following that plan.
    if (!rewriter.apply(text, counting))
        return false;
    counting.finish();
    DiffOutput writing(text, plan, writer);
    rewriter.apply(text, writing);
    writing.finish();
    return true;
}

platform::FsError StreamFileChanges(const platform::Folder &folder, const char *name,
                                    const platform::FileStat &read, const FileRewriters &rewriters,
                                    RunSink &sink, bool inParts, const std::string &relativePath)
{
    platform::FileReader reader;
    platform::FsError error;
    if (!reader.read(folder, name, error, platform::Links::NoFollow))
        return error;
    // The stamps must agree, so the hunks shown are made from the file as the worker looked at it.
    if (reader.stat().stamp() != read.stamp()) {
        error.refuse(folder.childPath(name),
                     "changed while the run went on: its changes are not shown");
        return error;
    }
    struct ToSink final : DiffWriter
    {
        RunSink &sink;
        bool parts;
        const std::string &path;
        std::string gathered; // for a sink that takes the hunks whole
        bool first = true;
        ToSink(RunSink &to, bool inParts, const std::string &relative)
            : sink(to)
            , parts(inParts)
            , path(relative)
        {
        }
        void write(std::string_view part) override
        {
            if (parts)
                sink.fileChangesPart(path, part, first);
            else
                gathered.append(part);
            // first is true only for the first part, so the sink can tell where a file's hunks
            // begin.
            first = false;
        }
    } out(sink, inParts, relativePath);
    streamChanges(*rewriters.forText(reader.content()).rewriter, reader.content(), out);
    // Gathered hunks go to the sink whole, once all are made.
    if (!inParts)
        sink.fileChanges(relativePath, out.gathered);
    return error;
}

} // namespace orvane
