#pragma once

// Entries of a mask that can never pass the files they were meant for. The mask test itself
// stays as it is (the mask is one text, '*' is no wildcard, commas end entries); this only
// names what a user most likely got wrong, so a front end can say so before a run finds
// nothing.

#include <string>
#include <string_view>
#include <vector>

namespace orvane {

struct MaskEntryProblem
{
    std::string entry; // as typed, between commas
    std::string why; // what the entry passes instead, in a few words
    std::string fix; // the likely meant entry (or whole mask); empty when there is no guess
};

// In the order of the entries; none for "*.*" and for masks whose entries each name an
// extension ("*.htm,*.html"). Empty entries (",,", a trailing comma) are harmless and not
// named, and neither are spaces before an entry, which the test skips over.
std::vector<MaskEntryProblem> FindMaskProblems(std::string_view mask);

// One line for a person: the entry, why it fails, the likely fix.
std::string DescribeMaskProblem(const MaskEntryProblem &problem);

} // namespace orvane
