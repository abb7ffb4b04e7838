#pragma once

// The row a front end shows for a listed or restored file: its name, folder, size, type and
// date, as words and as numbers. One builder per run, so listing a file allocates little.

#include "platform/file_system.h"
#include "run/run_sink.h"
#include "run/run_types.h"

#include <string>
#include <string_view>

namespace orvane {

namespace platform {
class FileFacts;
}

class ResultRowBuilder
{
public:
    // `details`: SizeText, TypeText and DateText are filled (else left empty, and not looked
    // up for every file).
    ResultRowBuilder(const platform::FileFacts &facts, bool details);

    // The row of `name` listed in `folderPath`, with the facts `stat`; `typePath` is the path
    // its type is told from. A file read in an encoding other than UTF-8 says so beside its
    // type.
    const ResultRow &build(std::string_view folderPath, std::string_view name,
                           const std::string &typePath, const platform::FileStat &stat,
                           Encoding encoding = Encoding::Utf8);

private:
    const platform::FileFacts &m_facts;
    const bool m_details;
    std::string m_thousandsSeparator; // asked for once, at the first row
    bool m_haveSeparator = false;
    ResultRow m_row;
};

} // namespace orvane
