/*
 * Maps a node type to a newly allocated effect, which the caller owns and must prepare before it
 * processes anything.
 */
#include "NodeDspFactory.h"

#include "NodeParams.h"
#include "../dsp/Delay.h"
#include "../dsp/DynEq.h"
#include "../dsp/Filter.h"
#include "../dsp/Gate.h"
#include "../dsp/Phaser.h"
#include "../dsp/Reverb.h"
#include "../dsp/Saturator.h"
#include "../dsp/Vowel.h"
#include "../dsp/Wah.h"

namespace korvel::graph
{
std::unique_ptr<NodeDsp> makeNodeDsp (int type)
{
    switch (type)
    {
        case Type::vowel:     return std::make_unique<dsp::Vowel>();
        case Type::filter:    return std::make_unique<dsp::Filter>();
        case Type::gate:      return std::make_unique<dsp::Gate>();
        case Type::delay:     return std::make_unique<dsp::Delay>();
        case Type::saturator: return std::make_unique<dsp::Saturator>();
        case Type::reverb:    return std::make_unique<dsp::Reverb>();
        case Type::dyneq:     return std::make_unique<dsp::DynEq>();
        case Type::phaser:    return std::make_unique<dsp::Phaser>();
        case Type::wah:       return std::make_unique<dsp::Wah>();
        // Hosted plug-ins, Feedback, Sidechain In and the two outputs end here. Feedback and
        // Sidechain In still have parameter tables, so a null effect does not mean a node without
        // parameters.
        default:              return nullptr;
    }
}
} // namespace korvel::graph
