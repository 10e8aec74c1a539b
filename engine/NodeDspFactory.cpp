#include "NodeDspFactory.h"

#include "NodeParams.h"
#include "../dsp/Delay.h"
#include "../dsp/Filter.h"
#include "../dsp/Gate.h"
#include "../dsp/Reverb.h"
#include "../dsp/Saturator.h"
#include "../dsp/Vowel.h"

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
        default:              return nullptr;
    }
}
} // namespace korvel::graph
