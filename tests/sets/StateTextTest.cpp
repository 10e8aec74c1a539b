/*
 * Checks the state text decoder from two sides: a table of hand-written texts, each with its
 * verdict and bytes, and random blocks encoded by JUCE that must come back unchanged.
 */
#include "sets/StateText.h"

#include <gtest/gtest.h>

using namespace korvel;

TEST (StateTextTest, OnlyAWellFormedTextDecodes)
{
    struct Case
    {
        const char* text;
        bool decodes;
        std::vector<int> bytes;
    };
    // The length before the dot fixes how many characters follow, six bits in each: 3 bytes are 24
    // bits, so four characters, and 3.AHv with three or 3.AHv.. with five is refused.
    const Case cases[] = {
        { "3.AHv.", true, { 1, 2, 3 } },
        { "0.", true, {} },
        { "-1.AAAA", false, {} },      // JUCE's reader would throw std::bad_alloc
        { "1500000000.A", false, {} }, // it would allocate 1.5 GB
        { "10.AB", false, {} },        // ten mostly zero bytes
        { "3.AHv,", false, {} },       // outside the alphabet
        { "3.AHv", false, {} },
        { "3.AHv..", false, {} },
        { "+3.AHv.", false, {} },
        { ".AHv.", false, {} },
        { "3AHv", false, {} },
        { "", false, {} },
        { "99999999999999999999.A", false, {} },
    };
    for (const auto& c : cases)
    {
        juce::MemoryBlock out;
        EXPECT_EQ (sets::decodeStateText (c.text, out), c.decodes) << c.text;
        if (! c.decodes)
        {
            // A refused text must leave the block empty, not half filled.
            EXPECT_EQ (out.getSize(), 0u) << c.text;
            continue;
        }
        ASSERT_EQ (out.getSize(), c.bytes.size()) << c.text;
        for (size_t i = 0; i < c.bytes.size(); ++i)
            EXPECT_EQ ((int) (juce::uint8) out[i], c.bytes[i]) << c.text;
    }
}

TEST (StateTextTest, WhatJuceWritesDecodesToTheSameBytes)
{
    juce::Random random (7);
    // Sizes 1 to 5 cover each remainder modulo 3; only multiples of 3 use every bit of the last
    // character.
    for (int size : { 1, 2, 3, 4, 5, 64, 1000 })
    {
        juce::MemoryBlock bytes ((size_t) size);
        random.fillBitsRandomly (bytes.getData(), bytes.getSize());
        juce::MemoryBlock out;
        ASSERT_TRUE (sets::decodeStateText (bytes.toBase64Encoding(), out)) << size;
        EXPECT_EQ (out, bytes) << size;
    }
}
