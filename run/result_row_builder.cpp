/*
 * Fills one reused row from a file's stat and encoding, adding size, type and date text only when
 * details were asked for.
 */
#include "run/result_row_builder.h"

#include "platform/file_facts.h"
#include "text/text_encoding.h"

namespace orvane {

ResultRowBuilder::ResultRowBuilder(const platform::FileFacts &facts, bool details)
    : m_facts(facts)
    , m_details(details)
{
}

const ResultRow &ResultRowBuilder::build(std::string_view folderPath, std::string_view name,
                                         const std::string &typePath,
                                         const platform::FileStat &stat, Encoding encoding)
{
    // Every call overwrites the same m_row, so the returned reference is valid only until the next
    // build.
    m_row.FileName.assign(name);
    m_row.FolderPath.assign(folderPath);
    m_row.SizeBytes = stat.size;
    m_row.ModifiedSec = stat.mtimeSec;
    m_row.TextEncoding = encoding;
    if (m_details) {
        // The separator is fetched lazily, on the first detailed row, and reused for every row
        // after it.
        if (!m_haveSeparator) {
            m_thousandsSeparator = m_facts.thousandsSeparator();
            m_haveSeparator = true;
        }
        m_row.SizeText = FormatSizeKB(stat.size, m_thousandsSeparator);
        // Bytes, like UTF-8, is left out of the type text.
        m_row.TypeText = m_facts.typeDescription(typePath);
        // UTF-8 goes without saying; any other encoding is told beside the type.
        if (encoding != Encoding::Utf8 && encoding != Encoding::Bytes)
            m_row.TypeText.append(" (").append(EncodingName(encoding)).append(")");
        m_row.DateText = m_facts.shortDate(stat.mtimeSec);
    }
    return m_row;
}

} // namespace orvane
