#include "run/file_work.h"

#include "text/binary_check.h"

#include <cerrno>
#include <new>

namespace orvane {

namespace {

// Streams a matched file's new text into its rewrite. The temporary file is created only
// once the action says the file matched, so an unmatched file is never opened for writing.
class PrepareInto final : public RewriteOutput
{
public:
    PrepareInto(platform::SafeRewrite &rewrite, const platform::Folder &folder, const char *name,
                platform::FileReader &original, platform::FsError &error,
                const std::atomic<bool> *running, bool skipBinary)
        : m_rewrite(rewrite)
        , m_folder(folder)
        , m_name(name)
        , m_original(original)
        , m_error(error)
        , m_running(running)
        , m_skipBinary(skipBinary)
    {
    }

    // The rewrite takes the reader's descriptor of the original, not a copy of it. A binary
    // file is told at its first match, so a text file that does not match costs nothing.
    void begin() override
    {
        if (m_skipBinary && LooksBinary(m_original.content())) {
            m_binary = true;
            return;
        }
        m_started = m_rewrite.begin(m_folder, m_name, m_original, m_error,
                                    platform::SafeRewrite::Original::Take);
    }
    // A failed write is remembered by the rewrite and reported by finish(). After a Stop the
    // rest of a large file is not written: the temporary file is dropped anyway.
    void append(std::string_view bytes) override
    {
        if (!m_started || m_stopped)
            return;
        if (m_running && !m_running->load(std::memory_order_relaxed)) {
            m_stopped = true;
            return;
        }
        m_rewrite.append(bytes);
    }
    void edit(std::size_t, std::size_t, std::span<const std::string_view>) override { ++m_edits; }
    bool started() const { return m_started; }
    bool stopped() const { return m_stopped; }
    bool binary() const { return m_binary; }
    std::int64_t edits() const { return m_edits; }

private:
    platform::SafeRewrite &m_rewrite;
    const platform::Folder &m_folder;
    const char *m_name;
    platform::FileReader &m_original;
    platform::FsError &m_error;
    const std::atomic<bool> *m_running;
    const bool m_skipBinary;
    bool m_binary = false;
    bool m_started = false;
    bool m_stopped = false;
    std::int64_t m_edits = 0;
};

// A reader that once held a very large file gives that memory back, so the threads do not
// keep large buffers alive.
constexpr std::size_t kKeptBuffer = std::size_t(1) << 20;
// What a rewrite writes out at a time.
constexpr std::size_t kWriteBuffer = std::size_t(256) << 10;

} // namespace

FileWork::FileWork(const FileRewriters &rewriters, bool writes, const std::atomic<bool> *running,
                   RunPreview preview, bool countFinds, SyncBatcher *durability,
                   const PipelineScope &scope)
    : m_rewriters(rewriters)
    , m_writes(writes)
    , m_running(running)
    , m_preview(preview)
    , m_countFinds(countFinds)
    , m_durability(writes ? durability : nullptr)
    , m_skipBinary(scope.skipBinary)
    , m_tellBytes(scope.tellBytes)
{
}

void FileWork::operator()(const platform::Folder &folder, const char *name, FileSlot &slot,
                          Scratch &scratch) const
{
    slot.error.clear();
    slot.readOk = false;
    slot.matched = false;
    slot.prepared = false;
    slot.stopped = false;
    slot.binary = false;
    slot.refused = false;
    slot.encoding = Encoding::Utf8;
    slot.matches = 0;

    // After a Stop no further file is read or written: the walk will not take it.
    if (m_running && !m_running->load(std::memory_order_relaxed)) {
        slot.stopped = true;
        return;
    }
    try {
        prepare(folder, name, slot, scratch);
    } catch (const std::bad_alloc &) {
        // No memory for this file's buffers: it fails alone, the run goes on.
        if (slot.rewrite.active())
            slot.rewrite.abandon();
        scratch.reader.close();
        scratch.reader.trimBuffer(0);
        slot.readOk = slot.matched = slot.prepared = false;
        try {
            slot.error.set(ENOMEM, folder.childPath(name));
        } catch (const std::bad_alloc &) {
            slot.error.code = ENOMEM; // not even the message fits; the walk reports the code
        }
    }
}

void FileWork::prepare(const platform::Folder &folder, const char *name, FileSlot &slot,
                       Scratch &scratch) const
{
    platform::FileReader &reader = scratch.reader;
    if (m_preparer) {
        if (!scratch.writeBuffer)
            scratch.writeBuffer = std::make_unique_for_overwrite<char[]>(kWriteBuffer);
        m_preparer->prepare(folder, name, slot, reader, scratch.writeBuffer.get(), kWriteBuffer);
        if (slot.prepared && m_durability && slot.rewrite.mode() == platform::RewriteMode::Rename)
            slot.syncTicket = m_durability->syncFile(slot.rewrite.tempFd(), slot.stat.dev,
                                                     slot.rewrite.written());
        reader.close();
        reader.trimBuffer(kKeptBuffer);
        return;
    }
    if (!reader.read(folder, name, slot.error, platform::Links::NoFollow, m_running)) {
        slot.stopped = reader.stopped(); // a large file given up at a Stop
        reader.trimBuffer(kKeptBuffer);
        return;
    }
    slot.readOk = true;
    slot.stat = reader.stat();
    const std::string_view text = reader.content();
    // The action with its texts in this file's encoding and line breaks.
    const FileRewriters::Choice choice = m_rewriters.forText(text);
    const ActionRewriter &rewriter = *choice.rewriter;
    slot.encoding = choice.encoding;
    // Whether a file is binary matters only once it matched: decided then, from the bytes in
    // hand, so a text file that does not match pays nothing for it.
    const auto leftAlone = [&] {
        if (!slot.matched || !m_skipBinary || !LooksBinary(text))
            return false;
        slot.binary = true;
        slot.matched = false;
        slot.matches = 0;
        return true;
    };
    if (choice.insertUnwritable) {
        // Written with a substitute for what it cannot hold, the file would lose text: a
        // file the action matches is refused and left as it was.
        slot.matched = rewriter.matches(text);
        if (!leftAlone() && slot.matched) {
            slot.matched = false;
            slot.refused = true;
            slot.error.refuse(folder.childPath(name), UnwritableText(slot.encoding));
        }
    } else if (!m_writes && m_preview == RunPreview::None && !m_countFinds) {
        slot.matched = rewriter.matches(text);
        leftAlone();
    } else if (!m_writes) {
        lookAtFile(rewriter, text, m_preview, m_countFinds, slot.look);
        slot.matched = slot.look.matched;
        slot.matches = slot.look.matches;
        leftAlone();
    } else {
        if (!scratch.writeBuffer)
            scratch.writeBuffer = std::make_unique_for_overwrite<char[]>(kWriteBuffer);
        slot.rewrite.lendBuffer(scratch.writeBuffer.get(), kWriteBuffer);
        PrepareInto out(slot.rewrite, folder, name, reader, slot.error, m_running, m_skipBinary);
        slot.matched = rewriter.apply(text, out);
        slot.matches = out.edits();
        if (out.binary()) {
            slot.binary = true;
            slot.matched = false;
            slot.matches = 0;
        } else if (out.stopped()) {
            slot.rewrite.abandon();
            slot.matched = false;
            slot.stopped = true;
        } else if (slot.matched) {
            // Written here, ahead of the walk, and synced beside the syncs of the files
            // around it; the walk renames it only after that.
            if (out.started() && slot.rewrite.finish(slot.error, platform::SyncMode::Later)) {
                slot.prepared = true;
                // Only a temporary file beside the original is on the original's file system,
                // which a batch's syncfs covers; one in the state folder (an in-place
                // rewrite) is synced by install() itself.
                if (m_durability && slot.rewrite.mode() == platform::RewriteMode::Rename)
                    slot.syncTicket = m_durability->syncFile(slot.rewrite.tempFd(), slot.stat.dev,
                                                             slot.rewrite.written());
            } else {
                slot.rewrite.abandon();
            }
        }
    }
    // Without a legacy choice, a listed file that is not valid UTF-8 was read as bytes.
    if (m_tellBytes && slot.matched && slot.encoding == Encoding::Utf8
        && m_rewriters.options().legacy == Encoding::Bytes && !IsValidUtf8(text))
        slot.encoding = Encoding::Bytes;
    // The rewrite holds its own descriptor of the original; the facts read stay for the walk.
    reader.close();
    reader.trimBuffer(kKeptBuffer);
}

} // namespace orvane
