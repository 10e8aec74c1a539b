#include "StateText.h"

#include <cstdint>

namespace korvel::sets
{
namespace
{
    bool inAlphabet (juce::juce_wchar c)
    {
        return c == '.' || c == '+' || (c < 128 && juce::CharacterFunctions::isLetterOrDigit (c));
    }
} // namespace

bool decodeStateText (const juce::String& text, juce::MemoryBlock& out)
{
    const int dot = text.indexOfChar ('.');
    if (dot <= 0 || dot > 10) // a size above 10 digits needs more text than a string holds
        return false;

    std::uint64_t size = 0;
    for (int i = 0; i < dot; ++i)
    {
        const auto c = text[i];
        if (c < '0' || c > '9')
            return false;
        size = size * 10 + (std::uint64_t) (c - '0');
    }

    // JUCE's writer puts 6 bits in each character; its reader would allocate the size given.
    const auto chars = text.getCharPointer() + (dot + 1);
    std::uint64_t count = 0;
    for (auto p = chars; ! p.isEmpty(); ++p)
    {
        if (! inAlphabet (*p))
            return false;
        ++count;
    }
    if (count != (size * 8 + 5) / 6)
        return false;
    return out.fromBase64Encoding (text);
}
} // namespace korvel::sets
