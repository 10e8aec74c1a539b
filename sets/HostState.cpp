/*
 * Unpacks a host's state block into an XML tree and returns it only when it holds a set. The
 * reader runs its own lookup as the last check, so hostStateSet finds a set in a tree just
 * returned.
 */
#include "HostState.h"

#include "SafeXml.h"

namespace korvel::sets
{
std::unique_ptr<juce::XmlElement> readHostState (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes < 9 || juce::ByteOrder::littleEndianInt (data) != 0x21324356)
        return nullptr;
    const int length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    if (length <= 0)
        return nullptr;
    // The stated length is capped by what follows the 8-byte header: a 20-byte block that claims
    // 500 is parsed as 12 bytes.
    auto state = parseUntrustedXml (juce::addBytesToPointer (data, 8), (size_t) juce::jmin (sizeInBytes - 8, length));
    if (state == nullptr || ! state->getTagName().equalsIgnoreCase ("KORVEL") || hostStateSet (*state) == nullptr)
        return nullptr;
    return state;
}

const juce::XmlElement* hostStateSet (const juce::XmlElement& state)
{
    // JUCE's getChildByName matches ignoring case but asserts when the case differs.
    for (auto* c : state.getChildIterator())
        if (c->getTagName().equalsIgnoreCase ("KORVELSET"))
            return c;
    return nullptr;
}
} // namespace korvel::sets
