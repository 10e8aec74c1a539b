#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

namespace korvel::graph
{
/** Node types, as set files number them. */
enum Type
{
    vsti, vstfx, vowel, filter, gate, delay, saturator, reverb, dyneq, phaser, wah,
    feedback, key, output, scout, numTypes
};

constexpr int kNumNodeParams = 48;

/** One row of a built-in node type's parameter table. */
struct ParamRow
{
    enum Kind { continuous = 0, integer = 1, toggle = 2, mask = 3 };

    const char* id;   // "p_" + id in set files; also the id of MIDI links and macro menus
    const char* name;
    float min;
    float max;
    float init;       // a node made for the default graph or a set
    float rest;       // a node the user adds, and what the reset actions return to
    const char* unit; // "", "dB", "Hz", "ms", ":1", "oct" or "vol"
    float skew;       // exponent of the normalised mapping
    int kind;
};

namespace detail
{
    extern const ParamRow vowel[12];
    extern const ParamRow filter[9];
    extern const ParamRow gate[5];
    extern const ParamRow delay[6];
    extern const ParamRow saturator[5];
    extern const ParamRow reverb[6];
    extern const ParamRow dyneq[36];
    extern const ParamRow phaser[4];
    extern const ParamRow wah[6];
    extern const ParamRow feedback[2];
    extern const ParamRow key[16];
} // namespace detail

/** The type's id in set files ("vsti" .. "scout"); "" outside 0..14. */
const char* typeId (int type);
/** The type's title and menu text ("VSTi" .. "Sidechain Out"); "" outside 0..14. */
const char* typeName (int type);

/** Rows in the table of type; 0 for types without one. */
int builtInCount (int type);
/** Row index of type's table, or null. */
const ParamRow* builtInParam (int type, int index);

/** The parameter index an id names for a node of type: the row with exactly that id for a
    built-in type, the decimal value of an all-digit id (at most INT_MAX) for a hosted type,
    else -1. */
int paramFromId (int type, const juce::String& id);

/** The display text of value for parameter index of a built-in type: a name for the stepped
    rows that have names, else the value with its unit; empty when the type has no such row. */
juce::String builtInText (int type, int index, float value);
/** The one-line summary of a built-in node from its parameters (each read once); empty for
    types that show none. */
juce::String builtInSummary (int type, const std::atomic<float>* params);
} // namespace korvel::graph
