/*
 * Counts holds under one mutex and keeps it locked while JUCE starts or stops, so no constructor
 * returns before the runtime is up.
 */
#include "JuceUse.h"

#include <juce_events/juce_events.h>

#include <mutex>

namespace korvel::clap
{
namespace
{
std::mutex holdsLock;
int holds = 0;
} // namespace

JuceUse::JuceUse()
{
    const std::lock_guard<std::mutex> lock (holdsLock);
    if (holds++ == 0)
        juce::initialiseJuce_GUI();
}

JuceUse::~JuceUse()
{
    const std::lock_guard<std::mutex> lock (holdsLock);
    if (--holds == 0)
        juce::shutdownJuce_GUI();
}
} // namespace korvel::clap
