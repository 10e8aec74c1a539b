/*
 * Resolves macro target codes against a channel's graph: which node a code addresses, what label
 * it shows, and which nine targets a channel starts with. nodeFor is the shared gate, so shortName
 * and setMacroLocked both treat a node code that addresses nothing as no target. resetMacros takes
 * its codes from defaultsFor and only sets up the macros; setMacroLocked is the step that writes a
 * node parameter.
 */
#include "Macros.h"

#include "Engine.h"
#include "Params.h"

#include <cmath>

namespace korvel::macros
{
namespace
{
    using namespace graph;

    /** The fixed labels of the effects' main knobs. */
    const char* fixedLabel (int type, const juce::String& id)
    {
        static const struct
        {
            int type;
            const char* id;
            const char* label;
        } labels[] = {
            { vowel, "mix", "Vowel" },     { gate, "depth", "Trance Gate" }, { delay, "mix", "Delay" },
            { delay, "fb", "Delay FB" },   { saturator, "drive", "Drive" },  { reverb, "mix", "Reverb" },
            { phaser, "mix", "Phaser" },   { wah, "mix", "Wah" },
        };
        for (const auto& l : labels)
            if (l.type == type && id == l.id)
                return l.label;
        return nullptr;
    }

    /** The leftmost node of type: a later node wins only with a strictly smaller x. */
    const Node* leftmost (const Graph& graph, int type)
    {
        const Node* best = nullptr;
        for (auto& node : graph.nodes)
            if (node->type == type && (best == nullptr || node->x < best->x))
                best = node.get();
        return best;
    }

    int codeFor (const Node* node, const char* id)
    {
        // A missing node or a negative index becomes code 0, which is kind 0, so the macro has no
        // target.
        if (node == nullptr)
            return 0;
        const int p = node->paramFromId (id);
        return p >= 0 ? nodeCode (node->uid, p) : 0;
    }
} // namespace

Node* nodeFor (const Graph& graph, int code)
{
    // For example, nodeCode (3, 5) is 2^30 + 3 * 8192 + 5, which reads back as kind 2, uid 3,
    // parameter 5.
    if (kindOf (code) != 2)
        return nullptr;
    auto* node = graph.find (uidOf (code));
    if (node == nullptr || node->type == output || node->type == scout)
        return nullptr;
    return paramOf (code) < node->numParams() ? node : nullptr;
}

juce::String shortName (const Graph& graph, int code)
{
    if (kindOf (code) == 1)
    {
        // An index past the channel parameters takes the name of parameter 0, which keeps the
        // lookup in range.
        const int i = code & 0xFFFF;
        return chanParamInfo (i < kNumChanParams ? i : 0).name;
    }
    const auto* node = nodeFor (graph, code);
    if (node == nullptr)
        return "Macro";
    const int p = paramOf (code);
    if (node->type != vsti && node->type != vstfx)
        if (const char* label = fixedLabel (node->type, node->paramId (p)))
            return label;
    return node->paramName (p);
}

std::array<int, 9> defaultsFor (const Graph& graph)
{
    const auto* filterNode = leftmost (graph, filter);
    const auto* delayNode = leftmost (graph, delay);
    return {
        channelCode (chan::octave),
        codeFor (filterNode, "cut"),
        codeFor (filterNode, "res"),
        codeFor (leftmost (graph, vowel), "mix"),
        codeFor (leftmost (graph, saturator), "drive"),
        codeFor (leftmost (graph, gate), "depth"),
        codeFor (delayNode, "mix"),
        codeFor (delayNode, "fb"),
        codeFor (leftmost (graph, reverb), "mix"),
    };
}
} // namespace korvel::macros

namespace korvel
{
void Engine::resetMacros (int channel)
{
    const int c = juce::jlimit (0, kNumChannels - 1, channel);
    const auto codes = macros::defaultsFor (graphs[c]);
    for (int m = 0; m < kNumMacros; ++m)
    {
        channels[c].macros[m].target.exchange (codes[(size_t) m]);
        channels[c].macros[m].value.exchange (0.5f);
    }
}

// Takes no lock itself, so the caller must already meet nodeFor's condition on threads and
// locking.
void Engine::setMacroLocked (int channel, int code, float n)
{
    auto* node = macros::nodeFor (graphs[juce::jlimit (0, kNumChannels - 1, channel)], code);
    if (node == nullptr)
        return; // not a node code, no such node, or p out of range
    const int p = macros::paramOf (code);
    // A stepped parameter snaps to one of its k places: with k = 4, n = 0.5 scales to 1.5, rounds
    // to 2 and is set as 2/3. With k = 1 the divisor would be zero.
    if (const int k = node->places (p); k > 1)
        n = std::round (n * (float) (k - 1)) / (float) (k - 1); // halves away from zero
    node->setNorm (p, n);
}
} // namespace korvel
