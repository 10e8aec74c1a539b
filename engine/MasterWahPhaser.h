#pragma once

#include "../rack/Rack.h"

namespace korvel
{
/** The master Phaser: four first-order all-passes per side swept from 200 Hz by an LFO,
    with feedback and an equal-power mix. Parameters are read once; Mix 0 does nothing. */
void processMasterPhaser (inserts::BuiltIn& fx, float* left, float* right, int numSamples);
/** The master Wah: a state-variable band-pass swept by an envelope follower and an LFO. */
void processMasterWah (inserts::BuiltIn& fx, float* left, float* right, int numSamples);
} // namespace korvel
