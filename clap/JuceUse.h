#pragma once

namespace korvel::clap
{
/** One hold on JUCE's GUI runtime: the first hold in the process initialises it,
    the last one to go shuts it down. The entry and every instance hold one, so any
    order of creation and destruction works. */
class JuceUse
{
public:
    JuceUse();
    ~JuceUse();

    JuceUse (const JuceUse&) = delete;
    JuceUse& operator= (const JuceUse&) = delete;
};
} // namespace korvel::clap
