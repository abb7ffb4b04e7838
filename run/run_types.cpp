#include "run/run_types.h"

namespace orvane {

std::string FormatSizeKB(std::int64_t lengthInBytes, std::string_view thousandsSeparator)
{
    // length / 1000 + 0.5, rounded with halves away from zero, is always the whole
    // thousands plus one: an empty file shows "1KB", never a bare "KB". Done in integers
    // so no length loses precision.
    const std::uint64_t length = lengthInBytes < 0 ? 0 : static_cast<std::uint64_t>(lengthInBytes);
    const std::string digits = std::to_string(length / 1000 + 1);

    std::string text;
    text.reserve(digits.size() + digits.size() / 3 * thousandsSeparator.size() + 2);
    const std::size_t lead = digits.size() % 3 == 0 ? 3 : digits.size() % 3;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i >= lead && (i - lead) % 3 == 0)
            text += thousandsSeparator;
        text += digits[i];
    }
    text += "KB";
    return text;
}

} // namespace orvane
