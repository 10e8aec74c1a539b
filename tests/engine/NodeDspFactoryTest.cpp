/*
 * Checks that makeNodeDsp creates the matching effect class for each built-in effect type and
 * returns null for other type numbers, including those outside the enumeration.
 */
#include "dsp/Delay.h"
#include "dsp/DynEq.h"
#include "dsp/Filter.h"
#include "dsp/Gate.h"
#include "dsp/Phaser.h"
#include "dsp/Reverb.h"
#include "dsp/Saturator.h"
#include "dsp/Vowel.h"
#include "dsp/Wah.h"
#include "engine/NodeDspFactory.h"
#include "engine/NodeParams.h"

#include <gtest/gtest.h>

using namespace korvel::graph;

TEST (NodeDspFactory, MakesTheEffectOfEachBuiltInTypeAndNothingForTheRest)
{
    // The cast gives null for a wrong class as well as for a missing object, so one check covers
    // both. The temporary owner lives until the end of the full expression, which keeps the raw
    // pointer valid while it is compared.
    EXPECT_NE (dynamic_cast<dsp::Vowel*> (makeNodeDsp (Type::vowel).get()), nullptr);
    EXPECT_NE (dynamic_cast<dsp::Filter*> (makeNodeDsp (Type::filter).get()), nullptr);
    EXPECT_NE (dynamic_cast<dsp::Gate*> (makeNodeDsp (Type::gate).get()), nullptr);
    EXPECT_NE (dynamic_cast<dsp::Delay*> (makeNodeDsp (Type::delay).get()), nullptr);
    EXPECT_NE (dynamic_cast<dsp::Saturator*> (makeNodeDsp (Type::saturator).get()), nullptr);
    EXPECT_NE (dynamic_cast<dsp::Reverb*> (makeNodeDsp (Type::reverb).get()), nullptr);
    EXPECT_NE (dynamic_cast<dsp::DynEq*> (makeNodeDsp (Type::dyneq).get()), nullptr);
    EXPECT_NE (dynamic_cast<dsp::Phaser*> (makeNodeDsp (Type::phaser).get()), nullptr);
    EXPECT_NE (dynamic_cast<dsp::Wah*> (makeNodeDsp (Type::wah).get()), nullptr);
    for (int type : { (int) Type::vsti, (int) Type::vstfx, (int) Type::feedback, (int) Type::key, (int) Type::output, (int) Type::scout, -1, 99 })
        EXPECT_EQ (makeNodeDsp (type), nullptr) << type;
}
