#include "LinkStep.h"

#include "../engine/Engine.h"

namespace korvel::link
{
namespace
{
enum class Event { controller, press, release };

/** What a matched slot does with its event: the slot's code from its mode and the change of its
    target. Until the link codes exist a match only consumes the message. */
void serveSlot (Engine&, Map::Slot&, Event, int /*value*/) {}
} // namespace

bool applyMessage (Engine& engine, const juce::MidiMessage& message)
{
    const auto* data = message.getRawData();
    if (message.getRawDataSize() < 3)
        return false; // notes and controllers have two data bytes

    const int status = data[0] & 0xF0;
    const int channel = data[0] & 15;
    const int number = data[1] & 127;
    const int value = data[2] & 127;

    Event event;
    int kind;
    if (status == 0xB0 && number < 120)
        event = Event::controller, kind = 2;
    else if (status == 0x90 && value > 0)
        event = Event::press, kind = 1;
    else if (status == 0x80 || status == 0x90)
        event = Event::release, kind = 1;
    else
        return false; // channel mode messages (controllers 120..127) and the rest never link

    auto& links = engine.links;
    const int key = kind << 12 | channel << 8 | number;

    if (event != Event::release)
    {
        ++links.eventCounter;
        const auto sequence = links.eventCounter & 0x3FFFFu;
        links.lastEvent.store ((int) (sequence << 13 | (std::uint32_t) (kind << 11 | channel << 7 | number)),
                               std::memory_order_relaxed);

        if (links.learnArmed.load())
        {
            // Key first, then the flag: the pump reads the flag before it takes the key, so it
            // never sees the learn ended without its key.
            links.learnedKey.exchange (key);
            links.learnArmed.exchange (false);
            return true;
        }
    }

    bool matched = false;
    for (auto& slot : links.slots)
        if (slot.key.load (std::memory_order_acquire) == key)
        {
            matched = true;
            serveSlot (engine, slot, event, value);
        }
    return matched;
}
} // namespace korvel::link
