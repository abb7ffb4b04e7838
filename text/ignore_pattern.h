#pragma once

// The rules of a git ignore file (.gitignore, .git/info/exclude, the global excludes file;
// ripgrep's .ignore has the same syntax) and the shell-style matching git gives them
// (wildmatch with its path rules): pure text, no file is read here.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::gitignore {

enum class RuleKind : std::uint8_t {
    Name, // the whole name, literally
    NameSuffix, // "*literal": the name ends with the literal
    NameGlob, // a glob against the name alone
    Path, // a glob against the path from the rule file's folder
};

struct Rule
{
    std::string pattern; // without '!', the trailing '/' and, for Path, the leading '/'
    std::uint32_t prefix = 0; // length of the literal start of `pattern` (Path rules)
    std::uint32_t line = 0;
    RuleKind kind = RuleKind::Name;
    // The byte a matching name must end with (0: any). A match pairs the pattern's last byte
    // with the name's unless it ends in '*', '?' or a class, so most rules are passed over on
    // one comparison.
    unsigned char last = 0;
    bool negative = false;
    bool dirOnly = false;
};

struct RuleFile
{
    std::vector<Rule> rules;
    bool hasPathRule = false;
};

// The rules of one file, in order (the last that matches decides); null when it holds none.
// As git reads them: a UTF-8 mark skipped, CR before LF dropped, '#' comments, unescaped
// trailing spaces dropped, a NUL ending a rule.
std::shared_ptr<const RuleFile> parseRules(std::string_view content);
// Whether `rule` matches the entry `name`, whose path from the rule file's folder is `relPath`
// (used by Path rules only).
bool ruleMatches(const Rule &rule, std::string_view name, std::string_view relPath);
// Shell-style matching with git's rules: with `pathname`, '*', '?' and classes stop at '/',
// and "**" between slashes (or at either end) spans folders.
bool globMatches(std::string_view pattern, std::string_view text, bool pathname);

} // namespace orvane::gitignore
