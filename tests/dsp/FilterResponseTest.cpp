/*
 * Measures the gain of single filters at chosen frequencies from their impulse responses and
 * compares it with fixed dB values. A filter goes through prepare, type choice, reset and
 * setParams, in that order, before its first sample, so each measurement starts from a cleared
 * state.
 */
#include "dsp/ClassicFilter.h"
#include "dsp/ModelFilter.h"
#include "FilterProbe.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

using korvel::test::responseDb;

TEST (FilterResponse, BothFamiliesMatchTheirTransferFunctions)
{
    juce::ScopedNoDenormals noDenormals;
    // family 0: flt::Filter kind; family 1: kfl::Model mode. Cutoff 1 kHz at 48 kHz.
    struct Case { const char* what; int family, index; float resonance; double probe, db; };
    // In plain gain, -6.02 dB is 0.5, 9.54 dB is 3 and 27.96 dB is 25.
    const Case cases[] = {
        { "LP 12 r 0 at the cutoff", 0, 0, 0.0f, 1000.0, -6.02 },
        { "LP 12 r 0 at 5 kHz", 0, 0, 0.0f, 5000.0, -28.89 },
        { "LP 12 r 1 at the cutoff", 0, 0, 1.0f, 1000.0, 27.96 },
        { "LP 24 r 0 at the cutoff", 0, 1, 0.0f, 1000.0, -8.94 },
        { "Peak r 0", 0, 7, 0.0f, 1000.0, 6.00 },
        { "Peak r 1", 0, 7, 1.0f, 1000.0, 18.00 },
        { "Low Shelf r 1 at 20 Hz", 0, 8, 1.0f, 20.0, 18.00 },
        { "Low Shelf r 1 at the cutoff", 0, 8, 1.0f, 1000.0, 9.00 },
        { "Ladder r 0.5 at DC", 0, 11, 0.5f, 0.0, -3.49 },
        { "Ladder r 0.5 at the cutoff", 0, 11, 0.5f, 1000.0, -0.32 },
        { "COS HP 12 r 1 at the cutoff", 1, 9, 1.0f, 1000.0, 9.54 },
        { "COS LP 24 r 0 at the cutoff", 1, 8, 0.0f, 1000.0, -11.37 },
        { "IRS LP 24 r 0 at DC", 1, 15, 0.0f, 0.0, 0.0 },
        { "IRS LP 24 r 0 at the cutoff", 1, 15, 0.0f, 1000.0, -8.85 },
        { "PXL BP r 0 at the cutoff", 1, 11, 0.0f, 1000.0, 0.0 },
    };
    for (const auto& c : cases)
    {
        // Both families are set up for each case, but only the one that c.family picks is run; the
        // index of the other has no effect on the result.
        flt::Filter classic;
        kfl::Model model;
        classic.prepare (48000.0f);
        model.prepare (48000.0f);
        classic.kind = c.index;
        model.mode = c.index;
        classic.reset();
        model.reset();
        classic.setParams (1000.0f, c.resonance);
        model.setParams (1000.0f, c.resonance, 0.0f);
        const auto db = c.family == 0 ? responseDb ([&] (float x) { return classic.process (x); }, c.probe)
                                      : responseDb ([&] (float x) { return model.process (x); }, c.probe);
        // A tolerance of 0.05 dB allows a gain error of about 0.6 percent.
        EXPECT_NEAR (db, c.db, 0.05) << c.what;
    }
}

TEST (FilterResponse, NotchCancelsAtTheCutoff)
{
    juce::ScopedNoDenormals noDenormals;
    flt::Filter f;
    f.prepare (48000.0f);
    f.kind = 6;
    f.reset();
    f.setParams (1000.0f, 0.0f);
    // Below -100 dB means that less than 1/100000 of the amplitude is left at 1 kHz.
    EXPECT_LT (responseDb ([&] (float x) { return f.process (x); }, 1000.0), -100.0);
}
