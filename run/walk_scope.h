#pragma once

// What a run leaves alone, decided in one place for the walk and for the folders it lists
// ahead: the folders it does not enter (version control, what ignore files exclude), the files
// the ignore rules exclude, and what its pipeline skips (binary files) or gives a file of its
// own (a name of a hard-linked file). The ignore rules in force in a folder are read here,
// through the folder's descriptor.

#include "platform/file_system.h"
#include "run/file_work.h"
#include "run/ignore_rules.h"
#include "run/run_types.h"

#include <optional>
#include <string>
#include <string_view>

namespace orvane {

class WalkScope
{
public:
    explicit WalkScope(const RunSettings &settings);

    // The search path made absolute: where the rules of the folders above it are looked for.
    void setSearchPath(std::string path) { m_searchPath = std::move(path); }
    // The rules in force in `folder` (listed as `listing`), the subfolder `name` of the folder
    // whose rules are `parent` (null: the search folder itself). Null when the run honours no
    // ignore file.
    IgnoreLevel::Ptr levelOf(const platform::Folder &folder, const platform::FolderListing &listing,
                             const IgnoreLevel *parent, std::string_view name);
    // Why the subfolder `name` of a folder with rules `level` is not entered, if it is not.
    std::optional<SkipCause> folderSkip(const IgnoreLevel *level, std::string_view name) const;
    // True when the rules exclude the file `name` of a folder with rules `level`.
    static bool fileIgnored(const IgnoreLevel *level, std::string_view name)
    {
        return level && level->ignored(name, false);
    }
    PipelineScope pipelineScope() const { return m_pipeline; }

    static bool isVersionControlFolder(std::string_view name);

private:
    // A small file of the folder, for its rules; none when absent or not a regular file.
    std::optional<std::string> readRuleFile(const platform::Folder &folder, const char *name);

    const bool m_includeIgnored;
    PipelineScope m_pipeline;
    IgnoreEnvironment m_environment;
    std::string m_searchPath;
    platform::FileReader m_reader;
};

} // namespace orvane
