#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>

namespace korvel::link
{
/** A MIDI source: a note or a controller on one MIDI channel. */
struct Source
{
    int kind = 0;    // 0 none, 1 note, 2 controller
    int channel = 0; // 0..15
    int number = -1; // 0..127; negative means none

    /** kind << 12 | channel << 8 | number: the form a slot keeps. */
    int packed() const { return kind << 12 | (channel & 15) << 8 | (number & 127); }
    static Source unpack (int key) { return { (key >> 12) & 3, (key >> 8) & 15, key & 127 }; }

    /** "CC 74  (MIDI ch 1)", "NOTE 60  (MIDI ch 16)"; "--" for no source. */
    juce::String text() const;
};

/** The address of one linkable control. */
struct Target
{
    enum Kind { none, masterParam, chanParam, macro, bank, variation, transport, nodeParam, nodeOn, pluginParam, pluginOn };

    Target() = default;
    Target (int kindToUse, int channelToUse, int indexToUse, int paramToUse = 0, juce::String nameToUse = {});
    Target (const Target& other);
    Target& operator= (const Target& other);

    /** All five integers and the name equal. */
    bool operator== (const Target& other) const;
    bool operator!= (const Target& other) const { return ! operator== (other); }

    // Integers are atomics: the audio thread reads a slot's target while the message thread may retire it.
    std::atomic<int> kind { 0 };
    std::atomic<int> channel { 0 };
    std::atomic<int> index { 0 };
    std::atomic<int> param { 0 };
    std::atomic<int> extra { 0 };
    juce::String name; // never read by the audio thread
};

enum Mode { knob, toggle, push };

/** The largest map file read; a full table is under 100 KB. */
constexpr juce::int64 kMaxMapBytes = 4 << 20;

/** The folder "MIDI Maps" beside the map in force, where saved maps go; made when missing. */
juce::File mapsFolder();

/** Event codes a slot hands over: 0..127 a knob value, then these three; -1 none. */
constexpr int kToggleCode = 1000, kPressCode = 1001, kReleaseCode = 1002;

/** The table of 256 link slots that binds MIDI sources to controls. */
class Map
{
public:
    static constexpr int kNumSlots = 256;

    struct Slot
    {
        std::atomic<int> key { -1 }; // packed source; negative for an empty slot
        Target target;
        std::atomic<int> mode { knob };
        std::atomic<int> lastValue { 0 };
        std::atomic<int> pending { -1 }; // event for the message thread; -1 none
    };

    /** Links source to target; the slot used, or -1 (message thread). */
    int assign (const Source& source, const Target& target, int mode);
    /** The lowest used slot whose target equals target, or -1. */
    int find (const Target& target) const;
    /** Retires every slot linked to target. */
    void clear (const Target& target);
    /** Retires every slot. */
    void clearAll();
    /** Changes a full slot's mode in place, keeping its source and target. */
    void setMode (int slot, int mode);
    /** A copy of the slot's target; empty outside 0..255. */
    Target targetOf (int slot) const;

    /** Replaces the whole table from a KORVEL_MIDI_MAP element (the caller checked the tag). */
    void fromXml (const juce::XmlElement& root);
    /** The table as a KORVEL_MIDI_MAP document. */
    std::unique_ptr<juce::XmlElement> toXml() const;
    /** Writes the table to file; true when the write succeeded. */
    bool save (const juce::File& file) const;

    Slot slots[kNumSlots];
    int nextSlot = 0;
    std::atomic<int> changeCount { 0 };
    std::atomic<int> lastEvent { 0 };
    std::uint32_t eventCounter = 0; // audio thread only; unsigned, so it wraps instead of overflowing
    std::atomic<bool> learnArmed { false };
    std::atomic<int> learnedKey { -1 };

    /** Note-ons the link step consumed, one bit per MIDI channel and key, so a note-off is
        taken only when its note-on was (audio thread only). */
    std::uint32_t linkedNotes[16 * 128 / 32] {};

private:
    void retire (Slot& slot);
};
} // namespace korvel::link
