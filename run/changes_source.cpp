#include "run/changes_source.h"

#include "text/text_encoding.h"

#include <utility>

namespace orvane {

void ChangesSource::runBegins(const RunSettings &settings)
{
    const bool finds = settings.Action == ActionKind::JustFind;
    m_listed = finds ? Listed::Found : Listed::Written;
    m_find = finds ? settings.FindText : std::string();
    m_anyBreak = settings.AnyLineBreak;
}

void ChangesSource::undoBegins()
{
    m_listed = Listed::Restored;
    m_find.clear();
}

ChangesSource::Prepared ChangesSource::prepare(const ResultRow &row, ChangesReading &reading,
                                               platform::FsError &error) const
{
    ChangesReading prepared;
    prepared.m_folder = row.FolderPath;
    prepared.m_name = row.FileName;
    switch (m_listed) {
    case Listed::Written: {
        // Only a descriptor of its own is taken now, under the store's lock.
        if (!m_undo.takeHeld(row.FolderPath, row.FileName, prepared.m_held, error))
            return Prepared::Failed;
        break;
    }
    case Listed::Found:
        prepared.m_found = true;
        prepared.m_find = m_find;
        prepared.m_encoding = row.TextEncoding;
        prepared.m_anyBreak = m_anyBreak;
        break;
    case Listed::Restored:
    case Listed::Nothing:
        return Prepared::NothingToShow;
    }
    reading = std::move(prepared);
    return Prepared::Reading;
}

bool ChangesReading::read(FileChanges &changes, platform::FsError &error,
                          const std::atomic<bool> &keepGoing) const
{
    changes = FileChanges {};
    changes.found = m_found;
    if (!keepGoing.load())
        return false;
    if (!m_found) {
        std::string hunks;
        if (!UndoStore::changesFrom(m_held, hunks, error, &keepGoing))
            return false;
        changes.hunks = LimitHunks(std::move(hunks));
        return true;
    }
    // The file as it is now (a listed link: the file it leads to, as the run read it).
    platform::Folder folder;
    platform::FileReader reader;
    if (!folder.open(m_folder, error)
        || !reader.read(folder, m_name.c_str(), error, platform::Links::Follow, &keepGoing))
        return false;
    // Shown decoded, with the find text in the file's line breaks where the run matched it so.
    std::string decoded;
    std::string_view text = reader.content();
    if (m_encoding != Encoding::Utf8 && m_encoding != Encoding::Bytes) {
        decoded = DecodeForDisplay(text, m_encoding);
        text = decoded;
    }
    changes.lines = FindLines(
        text, m_anyBreak ? WithLineBreaks(m_find, DetectLineBreak(text, Encoding::Utf8)) : m_find);
    return true;
}

} // namespace orvane
