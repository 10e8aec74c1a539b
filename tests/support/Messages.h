#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace korvel::test
{
/** Runs the message loop until done() is true or ms milliseconds passed; done()'s last value. */
inline bool pumpUntil (const std::function<bool()>& done, int ms = 5000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) ms;
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}

/** Runs the message loop for ms milliseconds. */
inline void pumpFor (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}
} // namespace korvel::test
