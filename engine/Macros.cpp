#include "Macros.h"

#include "Engine.h"
#include "Params.h"

namespace korvel::macros
{
std::array<int, 9> defaultsFor (const graph::Graph&)
{
    // Macros 2..9 address node parameters, which the node parameter tables give;
    // until a graph has them only the Octave macro has a target.
    std::array<int, 9> codes {};
    codes[0] = channelCode (chan::octave);
    return codes;
}
} // namespace korvel::macros

namespace korvel
{
void Engine::resetMacros (int channel)
{
    const int c = juce::jlimit (0, 7, channel);
    const auto codes = macros::defaultsFor (graphs[c]);
    for (int m = 0; m < 9; ++m)
    {
        channels[c].macros[m].target.exchange (codes[(size_t) m]);
        channels[c].macros[m].value.exchange (0.5f);
    }
}
} // namespace korvel
