/*
 * Turns the text of a git ignore file into an ordered list of rules and tests one rule against one
 * entry. parseRules splits the content into lines, cleans each the way git reads it and passes it
 * to addRule. addRule sorts the rule into a kind, so that many names are judged by a plain
 * comparison instead of a glob. ruleMatches picks its test by kind, and only NameGlob and Path
 * rules reach globMatches, which runs the recursive wildMatch over unsigned bytes. The Wild
 * results other than Match and NoMatch travel up through nested '*' loops, so that a tail that can
 * never match stops every outer retry.
 */
#include "text/ignore_pattern.h"

#include <algorithm>
#include <cstring>

namespace orvane::gitignore {

namespace {

// These are the bytes that make a pattern more than literal text. literalLength stops at the first
// of them, and after a '*' the quick scan for the next literal runs only when the byte after the
// stars is not one of them.
bool isGlobSpecial(unsigned char c)
{
    return c == '*' || c == '?' || c == '[' || c == '\\';
}

// Character classes as git's own ctype has them: ASCII only, whatever the locale.
bool inNamedClass(std::string_view cls, unsigned char c, bool &known)
{
    // `known` tells the caller whether `cls` named a class at all. An unknown name clears it, and
    // wildMatch then aborts the whole match.
    known = true;
    const bool upper = c >= 'A' && c <= 'Z';
    const bool lower = c >= 'a' && c <= 'z';
    const bool digit = c >= '0' && c <= '9';
    const bool alpha = upper || lower;
    // A byte of 0x80 or above falls in no class, so "[[:alpha:]]" never matches any byte of a
    // multibyte UTF-8 character.
    const bool print = c >= 0x20 && c <= 0x7e;
    if (cls == "alnum")
        return alpha || digit;
    if (cls == "alpha")
        return alpha;
    if (cls == "blank")
        return c == ' ' || c == '\t';
    if (cls == "cntrl")
        return c < 0x20 || c == 0x7f;
    if (cls == "digit")
        return digit;
    if (cls == "graph")
        return print && c != ' ';
    if (cls == "lower")
        return lower;
    if (cls == "print")
        return print;
    if (cls == "punct")
        return print && c != ' ' && !alpha && !digit;
    if (cls == "space")
        return c == ' ' || c == '\t' || c == '\n' || c == '\r';
    if (cls == "upper")
        return upper;
    if (cls == "xdigit")
        return digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    known = false;
    return false;
}

// NoMatch lets the caller try the next text position. AbortAll means no later position can match
// either, because the text ran out. AbortToDoubleStar means only an outer "**", which can cross
// '/', may go on trying.
enum class Wild { Match, NoMatch, AbortAll, AbortToDoubleStar };

// Shell-style matching with git's rules: with `pathname`, '*', '?' and classes stop at '/',
// and "**" between slashes (or at either end) spans folders. `start` is where this pattern
// began, which decides whether a "**" stands at the start of a component. The aborts let a
// failed tail end the outer '*' loops early.
Wild wildMatch(const unsigned char *p, const unsigned char *pe, const unsigned char *start,
               const unsigned char *t, const unsigned char *te, bool pathname)
{
    // Each case that uses one pattern byte also uses one text byte, and `continue` comes back here
    // to step both.
    for (; p < pe; ++p, ++t) {
        unsigned char pc = *p;
        // The text is used up but pattern remains. Only a '*' can still match nothing, and a later
        // start in the text would leave even less text, so the result is AbortAll rather than
        // NoMatch.
        if (t == te && pc != '*')
            return Wild::AbortAll;
        unsigned char tc = t < te ? *t : 0;
        switch (pc) {
        case '\\':
            // A trailing backslash escapes nothing and matches nothing.
            ++p;
            pc = p < pe ? *p : 0;
            if (p == pe || tc != pc)
                return Wild::NoMatch;
            continue;
        case '?':
            // '?' takes any one byte, but with pathname it never takes a '/'.
            if (pathname && tc == '/')
                return Wild::NoMatch;
            continue;
        case '*': {
            bool matchSlash;
            const unsigned char *q = p + 1;
            if (q < pe && *q == '*') {
                // `start`, not the start of the whole pattern, decides this. So a pattern that
                // resumes after a literal start, as ruleMatches passes it, treats a "**" at its
                // front as leading.
                const bool atComponentStart = p == start || p[-1] == '/';
                while (q < pe && *q == '*')
                    ++q;
                if (!pathname) {
                    matchSlash = true;
                } else if (atComponentStart
                           && (q == pe || *q == '/' || (*q == '\\' && q + 1 < pe && q[1] == '/'))) {
                    // "**/" may match no folder at all: try the rest right here first.
                    if (q < pe && *q == '/'
                        && wildMatch(q + 1, pe, q + 1, t, te, pathname) == Wild::Match)
                        return Wild::Match;
                    matchSlash = true;
                } else {
                    matchSlash = false;
                }
            } else {
                // A single '*' crosses '/' only when pathname is off.
                matchSlash = !pathname;
            }
            p = q;
            if (p == pe) {
                if (!matchSlash && std::memchr(t, '/', static_cast<std::size_t>(te - t)))
                    return Wild::NoMatch;
                return Wild::Match;
            }
            if (!matchSlash && *p == '/') {
                // One '*' before a slash: the rest of this component, whatever it is.
                const void *slash = std::memchr(t, '/', static_cast<std::size_t>(te - t));
                if (!slash)
                    return Wild::NoMatch;
                t = static_cast<const unsigned char *>(slash);
                continue; // the loop steps over the slash in both
            }
            // The '*' has taken everything before `t`. The rest of the pattern is now tried at
            // each later text position in turn.
            for (;;) {
                if (t == te)
                    break;
                if (!isGlobSpecial(*p)) {
                    // Skip ahead to the next place the literal after the '*' occurs.
                    const unsigned char want = *p;
                    // A single '*' stops its scan at a '/', because it cannot take one, and the
                    // test below then gives NoMatch.
                    while (t < te && (matchSlash || *t != '/') && *t != want)
                        ++t;
                    if (t == te || *t != want)
                        return Wild::NoMatch;
                    tc = *t;
                }
                const Wild r = wildMatch(p, pe, p, t, te, pathname);
                // An abort from the tail ends this '*' too, except that a "**" goes on past
                // AbortToDoubleStar. A single '*' that fails while the text is at a '/' cannot
                // move past it, so it hands the search to any outer "**".
                if (r != Wild::NoMatch) {
                    if (!matchSlash || r != Wild::AbortToDoubleStar)
                        return r;
                } else if (!matchSlash && tc == '/') {
                    return Wild::AbortToDoubleStar;
                }
                ++t;
                tc = t < te ? *t : 0;
            }
            return Wild::AbortAll;
        }
        case '[': {
            ++p;
            if (p == pe)
                return Wild::AbortAll;
            pc = *p;
            // '^' negates the class just as '!' does.
            if (pc == '^')
                pc = '!';
            const bool negated = pc == '!';
            if (negated) {
                ++p;
                pc = p < pe ? *p : 0;
            }
            // `prev` holds the member before the current one, which is the low end when a '-'
            // follows. It is 0 at the start, after a range and after a named class, so a '-' in
            // any of those places is an ordinary member.
            unsigned char prev = 0;
            bool matched = false;
            // Because this is a do-while, a ']' right after "[" or "[!" is a member and does not
            // close the class: "[]x]" matches ']' or 'x'.
            do {
                // A class with no closing ']' aborts the whole match; the '[' is never taken
                // literally.
                if (p >= pe)
                    return Wild::AbortAll;
                if (pc == '\\') {
                    ++p;
                    if (p == pe)
                        return Wild::AbortAll;
                    pc = *p;
                    if (tc == pc)
                        matched = true;
                } else if (pc == '-' && prev && p + 1 < pe && p[1] != ']') {
                    ++p;
                    pc = *p;
                    if (pc == '\\') {
                        ++p;
                        if (p == pe)
                            return Wild::AbortAll;
                        pc = *p;
                    }
                    // The range includes both ends and compares unsigned bytes, so a reversed
                    // range such as "z-a" matches nothing.
                    if (tc <= pc && tc >= prev)
                        matched = true;
                    pc = 0; // a range can't start another range
                } else if (pc == '[' && p + 1 < pe && p[1] == ':') {
                    const unsigned char *s = p + 2;
                    p = s;
                    while (p < pe && *p != ']')
                        ++p;
                    if (p == pe)
                        return Wild::AbortAll;
                    // `p` stands on the first ']' and should have ':' just before it, so `len`
                    // counts the name between "[:" and ":]". For "[:alpha:]", `s` is at 'a', `p -
                    // s` is 6 and `len` is 5.
                    const std::ptrdiff_t len = p - s - 1;
                    if (len < 0 || p[-1] != ':') {
                        // No ":]": the '[' is an ordinary member.
                        p = s - 2;
                        pc = '[';
                        if (tc == pc)
                            matched = true;
                        continue;
                    }
                    bool known = false;
                    if (inNamedClass(std::string_view(reinterpret_cast<const char *>(s),
                                                      static_cast<std::size_t>(len)),
                                     tc, known))
                        matched = true;
                    // An unknown name, as in "[[:foo:]]", aborts the whole match.
                    if (!known)
                        return Wild::AbortAll;
                    pc = 0;
                } else if (tc == pc) {
                    matched = true;
                }
            } while (prev = pc, ++p, (pc = p < pe ? *p : 0) != ']');
            // matched == negated is the failing case both ways: a plain class that matched
            // nothing, or a negated class that matched. With pathname, no class takes a '/'.
            if (matched == negated || (pathname && tc == '/'))
                return Wild::NoMatch;
            continue;
        }
        default:
            if (tc != pc)
                return Wild::NoMatch;
            continue;
        }
    }
    // The pattern is used up, so it matches only if the text is used up as well.
    return t == te ? Wild::Match : Wild::NoMatch;
}

std::size_t literalLength(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size() && !isGlobSpecial(static_cast<unsigned char>(s[i])))
        ++i;
    return i;
}

// Drops unescaped trailing spaces (not tabs), as git does.
void trimTrailingSpaces(std::string_view &line)
{
    std::size_t keep = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == ' ')
            continue;
        if (line[i] == '\\') {
            if (++i == line.size()) {
                keep = line.size();
                break;
            }
        }
        keep = i + 1;
    }
    line = line.substr(0, keep);
}

void addRule(RuleFile &file, std::string_view text, std::uint32_t lineNo)
{
    Rule rule;
    rule.line = lineNo;
    // A leading '!' makes the rule negative, and the pattern is what follows it.
    if (!text.empty() && text.front() == '!') {
        rule.negative = true;
        text.remove_prefix(1);
    }
    // Measured before the trailing slash is dropped, as git measures it.
    const std::size_t literal = literalLength(text);
    // This is true for a '*' followed only by literal bytes, such as "*.o", which becomes a suffix
    // test. A trailing '/' is counted as literal here, so "*.o/" qualifies too.
    const bool endsWithLiteral
        = !text.empty() && text.front() == '*' && literalLength(text.substr(1)) == text.size() - 1;
    if (!text.empty() && text.back() == '/') {
        rule.dirOnly = true;
        text.remove_suffix(1);
    }
    if (text.empty())
        return; // matches nothing
    // A slash left anywhere, the trailing one being gone, ties the rule to a path from the rule
    // file's folder. Without one, the rule tests the name alone at any depth.
    const bool hasSlash = text.find('/') != std::string_view::npos;
    // The literal length was measured with the trailing '/', so it can be one more than what
    // remains: "build/" gives 6 against 5.
    std::size_t prefix = std::min(literal, text.size());
    if (!hasSlash) {
        rule.pattern.assign(text);
        // With no special byte at all the test is a plain comparison. By contrast, "*.log" becomes
        // NameSuffix ".log" and "a?c" stays NameGlob.
        if (prefix == text.size()) {
            rule.kind = RuleKind::Name;
        } else if (endsWithLiteral) {
            rule.kind = RuleKind::NameSuffix;
            rule.pattern.erase(0, 1);
        } else {
            rule.kind = RuleKind::NameGlob;
        }
    } else {
        if (text.front() == '/') {
            text.remove_prefix(1);
            --prefix;
        }
        rule.kind = RuleKind::Path;
        rule.pattern.assign(text);
        rule.prefix = static_cast<std::uint32_t>(prefix);
        file.hasPathRule = true;
    }
    // A pattern ending in '*', '?' or ']' can end a name with any byte, so it leaves `last` at 0.
    if (!rule.pattern.empty()) {
        const char c = rule.pattern.back();
        if (c != '*' && c != '?' && c != ']')
            rule.last = static_cast<unsigned char>(c);
    }
    file.rules.push_back(std::move(rule));
}

} // namespace

bool globMatches(std::string_view pattern, std::string_view text, bool pathname)
{
    // Unsigned bytes keep ranges and class tests from treating bytes above 0x7f as negative.
    const auto *p = reinterpret_cast<const unsigned char *>(pattern.data());
    const auto *t = reinterpret_cast<const unsigned char *>(text.data());
    return wildMatch(p, p + pattern.size(), p, t, t + text.size(), pathname) == Wild::Match;
}

std::shared_ptr<const RuleFile> parseRules(std::string_view content)
{
    auto file = std::make_shared<RuleFile>();
    // A UTF-8 byte-order mark at the very start is skipped, so that it does not become part of the
    // first rule.
    if (content.starts_with("\xEF\xBB\xBF"))
        content.remove_prefix(3);
    std::uint32_t lineNo = 1;
    while (!content.empty()) {
        const std::size_t end = content.find('\n');
        std::string_view line = content.substr(0, end);
        // A last line without a '\n' is still read.
        content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
        // Comment and empty lines are skipped but still counted, so `Rule::line` is the line
        // number within the file.
        if (!line.empty() && line.front() != '#') {
            if (line.back() == '\r')
                line.remove_suffix(1);
            // Rules are C strings in git: a NUL ends one.
            line = line.substr(0, line.find('\0'));
            // Spaces are trimmed after the CR is dropped, so "a \r\n" yields "a".
            trimTrailingSpaces(line);
            addRule(*file, line, lineNo);
        }
        ++lineNo;
    }
    // A file holding only comments and blank lines gives null.
    if (file->rules.empty())
        return nullptr;
    return file;
}

bool ruleMatches(const Rule &rule, std::string_view name, std::string_view relPath)
{
    // dirOnly and negative play no part in this test; only the kind and the pattern do.
    switch (rule.kind) {
    case RuleKind::Name:
        return name == rule.pattern;
    case RuleKind::NameSuffix:
        return name.ends_with(rule.pattern);
    case RuleKind::NameGlob:
        return globMatches(rule.pattern, name, false);
    case RuleKind::Path: {
        const std::string_view pattern = rule.pattern;
        if (rule.prefix > relPath.size()
            || relPath.compare(0, rule.prefix, pattern, 0, rule.prefix) != 0)
            return false;
        // A Path pattern that is all literal must equal relPath exactly.
        if (rule.prefix == pattern.size())
            return relPath.size() == pattern.size();
        // git matches the part after the literal start as a pattern of its own, so a "**"
        // right after that start counts as standing at a component's start.
        return globMatches(pattern.substr(rule.prefix), relPath.substr(rule.prefix), true);
    }
    }
    // This is reached only for a kind outside the four listed.
    return false;
}

} // namespace orvane::gitignore
