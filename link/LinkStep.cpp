#include "LinkStep.h"

#include "../engine/Engine.h"
#include "../engine/Macros.h"

#include <algorithm>
#include <cmath>

namespace korvel::link
{
namespace
{
enum class Event { controller, press, release };

/** The code a slot's mode makes of an event; -1 when it makes none. */
int codeOf (Map::Slot& slot, Event event, int value)
{
    const int mode = slot.mode.load (std::memory_order_relaxed);
    switch (event)
    {
        case Event::press:   return mode == knob ? 127 : mode == toggle ? kToggleCode : kPressCode;
        case Event::release: return mode == knob || mode == toggle ? -1 : kReleaseCode;
        case Event::controller:
        default:
        {
            // Exchanged for every mode, so a mode changed in place sees the true old value.
            const int old = slot.lastValue.exchange (value, std::memory_order_relaxed);
            if (mode == knob)
                return value;
            const bool up = value >= 64 && old <= 63;
            if (mode == toggle)
                return up ? kToggleCode : -1;
            return up ? kPressCode : (value <= 63 && old >= 64) ? kReleaseCode : -1;
        }
    }
}

/** A master or channel parameter from a code; nothing for an index outside the table. */
void applyToRow (std::atomic<float>* values, int numRows, const ParamInfo& (*rowOf) (int), int index, int code)
{
    if (index < 0 || index >= numRows)
        return;
    const auto& row = rowOf (index);
    auto& value = values[index];
    const float n = normFromCode (code, rowPosition (row, value.load (std::memory_order_relaxed)));
    value.store (plainFromNorm (row, n), std::memory_order_relaxed);
}

void applyToMacro (Engine& engine, int c, int index, int code)
{
    if (index < 0 || index >= kNumMacros)
        return;
    auto& graph = engine.graphs[c];
    if (! graph.lock.tryEnter())
        return; // the graph is being edited: this event is dropped

    auto& macro = engine.channels[c].macros[index];
    const int target = macro.target.load (std::memory_order_relaxed);
    if (macros::kindOf (target) == 1 && (target & 0xFFFF) < kNumChanParams)
    {
        const int i = target & 0xFFFF;
        const auto& row = chanParamInfo (i);
        engine.setChanNorm (c, i, normFromCode (code, rowPosition (row, engine.channels[c].params[i].load (std::memory_order_relaxed))));
    }
    else if (auto* node = macros::nodeFor (graph, target))
    {
        const int p = macros::paramOf (target);
        const int places = node->places (p);
        engine.setMacroLocked (c, target, normFromCode (code, { places > 1 ? places : 0, node->getNorm (p) }));
    }
    else
        macro.value.store (normFromCode (code, { 0, macro.value.load (std::memory_order_relaxed) }), std::memory_order_relaxed);

    graph.lock.exit();
}

void applyToPattern (Engine& engine, int c, bool bank, int code)
{
    auto& selected = engine.sequencer.chans[c].selected;
    const int slot = std::clamp (selected.load (std::memory_order_relaxed), 0, 31);
    int next;
    if (bank)
    {
        const float n = normFromCode (code, { 4, (float) (slot / 8) / 3.0f });
        next = (int) std::lround (std::clamp (n * 3.0f, 0.0f, 3.0f)) * 8 + slot % 8;
    }
    else
    {
        const float n = normFromCode (code, { 8, (float) (slot % 8) / 7.0f });
        next = slot / 8 * 8 + (int) std::lround (std::clamp (n * 7.0f, 0.0f, 7.0f));
    }
    if (next != selected.load (std::memory_order_relaxed))
        selected.exchange (std::clamp (next, 0, 31));
}

void applyToTransport (Engine& engine, int command, int code)
{
    const bool playing = engine.play.load (std::memory_order_relaxed);
    const bool on = normFromCode (code, { 2, command == 0 && playing ? 1.0f : 0.0f }) >= 0.5f;
    if (command == 1)
    {
        if (on)
            engine.rewind.exchange (true);
    }
    else if (command == 2)
    {
        if (on)
        {
            engine.play.exchange (false);
            engine.rewind.exchange (true);
        }
    }
    else if (on)
        engine.play.exchange (true);
    else
    {
        engine.play.exchange (false);
        engine.rewind.exchange (true);
    }
}

/** A node parameter, or the node's on flag, under one try of the graph's lock. An unresolved
    parameter (-1) has no row and sets nothing. */
void applyToNode (Engine& engine, int c, int uid, bool onFlag, int param, int code)
{
    auto& graph = engine.graphs[c];
    if (! graph.lock.tryEnter())
        return;

    if (auto* node = graph.find (uid))
    {
        if (onFlag)
            node->on.exchange (normFromCode (code, { 2, node->on.load() ? 1.0f : 0.0f }) >= 0.5f);
        else if (const auto* row = graph::builtInParam (node->type, param);
                 row != nullptr && row->kind != graph::ParamRow::mask && param < node->numParams())
        {
            // Built-in rows only: a hosted plug-in's parameters belong to the pump.
            const int steps = node->places (param);
            float n = normFromCode (code, { steps, node->getNorm (param) });
            if (steps > 1)
                n = std::round (n * (float) (steps - 1)) / (float) (steps - 1);
            node->setNorm (param, n);
        }
    }

    graph.lock.exit();
}

/** What a matched slot does with its event: kinds 1..8 change at once, plug-in targets leave
    the code for the pump. Reads only the slot's atomics: its name may be changing. */
void serveSlot (Engine& engine, Map::Slot& slot, Event event, int value)
{
    const int code = codeOf (slot, event, value);
    if (code < 0)
        return;

    const int kind = slot.target.kind.load (std::memory_order_relaxed);
    if (kind > Target::nodeOn)
    {
        slot.pending.store (code);
        return;
    }

    const int c = std::clamp (slot.target.channel.load (std::memory_order_relaxed), 0, kNumChannels - 1);
    const int index = slot.target.index.load (std::memory_order_relaxed);
    switch (kind)
    {
        case Target::masterParam: applyToRow (engine.master, kNumMasterParams, masterParamInfo, index, code); break;
        case Target::chanParam:   applyToRow (engine.channels[c].params, kNumChanParams, chanParamInfo, index, code); break;
        case Target::macro:       applyToMacro (engine, c, index, code); break;
        case Target::bank:        applyToPattern (engine, c, true, code); break;
        case Target::variation:   applyToPattern (engine, c, false, code); break;
        case Target::transport:   applyToTransport (engine, index, code); break;
        case Target::nodeParam:   applyToNode (engine, c, index, false, slot.target.param.load (std::memory_order_relaxed), code); break;
        case Target::nodeOn:      applyToNode (engine, c, index, true, 0, code); break;
        default: break;
    }
}

bool noteBit (const Map& links, int channel, int number)
{
    const int bit = channel << 7 | number;
    return (links.linkedNotes[bit >> 5] >> (bit & 31)) & 1u;
}

void setNoteBit (Map& links, int channel, int number, bool on)
{
    const int bit = channel << 7 | number;
    const auto mask = 1u << (bit & 31);
    links.linkedNotes[bit >> 5] = on ? (links.linkedNotes[bit >> 5] | mask) : (links.linkedNotes[bit >> 5] & ~mask);
}
} // namespace

Position rowPosition (const ParamInfo& row, float value)
{
    Position p;
    if (row.kind == 2)
        p.steps = 2;
    else if (row.kind == 1)
        p.steps = std::max (2, (int) std::lround (row.max - row.min) + 1);
    p.current = normFromPlain (row, value);
    return p;
}

Position pluginPosition (const juce::AudioProcessorParameter& parameter)
{
    Position p;
    const int steps = parameter.getNumSteps();
    if (parameter.isBoolean())
        p.steps = 2;
    else if (parameter.isDiscrete() && steps >= 2 && steps <= 128)
        p.steps = steps;
    p.current = std::clamp (parameter.getValue(), 0.0f, 1.0f);
    return p;
}

float normFromCode (int code, const Position& position)
{
    if (code == kToggleCode)
        return position.current < 0.5f ? 1.0f : 0.0f;
    if (code == kPressCode)
        return 1.0f;
    if (code == kReleaseCode)
        return 0.0f;

    const int v = std::clamp (code, 0, 127);
    const int s = position.steps;
    if (s > 1)
        return (float) std::min (s - 1, (v * s) >> 7) / (float) (s - 1);
    return (float) v / 127.0f;
}

bool applyMessage (Engine& engine, const juce::MidiMessage& message)
{
    const auto* data = message.getRawData();
    if (message.getRawDataSize() != 3)
        return false; // notes and controllers are three bytes; anything else never links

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
            if (event == Event::press)
                setNoteBit (links, channel, number, true);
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

    if (event == Event::press)
        setNoteBit (links, channel, number, matched);
    else if (event == Event::release)
    {
        // A note-off is the link's only when its note-on was; otherwise the instrument that
        // heard the note-on (a key held while the link was made) must hear it end.
        const bool linkedOn = noteBit (links, channel, number);
        setNoteBit (links, channel, number, false);
        return matched && linkedOn;
    }
    return matched;
}
} // namespace korvel::link
