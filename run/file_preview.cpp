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
    if (rewriter.action() == ActionKind::JustFind) {
        look.matched = rewriter.matches(text);
        if (look.matched && countFinds)
            look.matches = rewriter.countFinds(text);
        return;
    }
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
    if (!rewriter.apply(text, counting))
        return false;
    counting.finish();
    DiffOutput writing(text, plan, writer);
    rewriter.apply(text, writing);
    writing.finish();
    return true;
}

} // namespace orvane
