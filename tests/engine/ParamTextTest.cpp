/*
 * Checks the text shown for a single built-in parameter value and the short summary shown for a
 * whole node. Both are table-driven: builtInText gets a type, a row index and a value, while
 * builtInSummary reads a full array of atomic parameters. Values that stand for list entries are
 * rounded before the lookup.
 */
#include "engine/NodeParams.h"

#include <gtest/gtest.h>

#include <array>

using namespace korvel::graph;

TEST (BuiltInText, FormatsEachRowByNameOrUnit)
{
    // The choice of format comes before rounding for ms as well: 9.96 is below 10 and keeps its
    // decimal as 10.0 ms, while 10.5 becomes 11 ms. Note lists clamp, so 20 and -3 give the last
    // and first entries, but other lists give empty text past their end, as does an unknown type
    // or index. A row without a unit gets two decimals, hence 48059.00.
    const struct
    {
        int type, index;
        float value;
        const char* text;
    } cases[] = {
        { filter, 1, 1500.0f, "1.50 kHz" },
        { filter, 1, 440.0f, "440 Hz" },
        { filter, 1, 999.6f, "1000 Hz" }, // the kHz test comes before rounding
        { filter, 1, 1000.0f, "1.00 kHz" },
        { filter, 4, 5.0f, "5.0 ms" },
        { filter, 4, 9.96f, "10.0 ms" },
        { filter, 4, 10.5f, "11 ms" },    // halves away from zero
        { filter, 4, 375.0f, "375 ms" },
        { saturator, 4, 0.0f, "0.0 dB" },
        { saturator, 4, 3.0f, "+3.0 dB" },
        { saturator, 4, -12.0f, "-12.0 dB" },
        { dyneq, 6, 2.5f, "2.5:1" },
        { filter, 3, 2.0f, "+2.0 oct" },
        { filter, 3, -1.5f, "-1.5 oct" },
        { dyneq, 3, 0.5f, "0.0 dB" },
        { dyneq, 3, 1.0f, "+25.0 dB" },
        { dyneq, 3, 0.0f, "-inf" },
        { dyneq, 3, 0.001f, "-inf" },
        { dyneq, 3, 0.25f, "-12.0 dB" },
        { dyneq, 4, 0.4207f, "-3.0 dB" },
        { delay, 5, 0.35f, "35%" },
        { saturator, 1, 0.125f, "13%" },
        { saturator, 2, -0.5f, "-50%" },
        { dyneq, 2, 1.2f, "1.20" },
        { gate, 4, 48059.0f, "48059.00" },
        { delay, 0, 0.5f, "On" },
        { delay, 0, 0.49f, "Off" },
        { vowel, 3, 3.0f, "" },
        { vowel, 3, 1.0f, "PING-PONG" },
        { vowel, 2, 20.0f, "1/32" },
        { vowel, 2, -3.0f, "4 bars" },
        { vowel, 4, 4.0f, "I" },
        { vowel, 11, 5.0f, "" },
        { filter, 0, 0.5f, "LP 12" },
        { filter, 0, 37.0f, "Rave 24" },
        { gate, 1, 12.0f, "1/16" },
        { delay, 1, -0.7f, "1 bar" },
        { delay, 1, 13.6f, "1/32" },
        { delay, 1, 5.4f, "1/4" },
        { saturator, 0, 2.0f, "Fuzz" },
        { reverb, 0, 9.0f, "" },
        { vsti, 0, 0.5f, "" },
        { filter, 9, 0.5f, "" },
        { -1, 0, 0.5f, "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (builtInText (c.type, c.index, c.value), c.text) << c.type << ":" << c.index << " = " << c.value;
}

TEST (BuiltInSummary, ShowsEachTypesMainValues)
{
    struct Case
    {
        int type;
        // Only the parameters that matter to a case are listed; the rest stay at 0.
        std::initializer_list<std::pair<int, float>> values;
        const char* text;
    };
    // Delay row 0 chooses between the note in row 1 and the time in row 2. Filter adds its env
    // part only when the amount is large enough, so 0.01 is dropped. Key turns indices into
    // channel numbers from 1: rows 1 and 4 read as Ch 2 and 5.
    const Case cases[] = {
        { filter, { { 0, 2.0f }, { 1, 1500.0f } }, "LP 24  1.50 kHz" },
        { filter, { { 0, 2.0f }, { 1, 1500.0f }, { 3, -1.5f } }, "LP 24  1.50 kHz  env -1.5 oct" },
        { filter, { { 0, 2.0f }, { 1, 440.0f }, { 3, 0.01f } }, "LP 24  440 Hz" },
        { filter, { { 0, 0.49f } }, "OFF" },
        { filter, { { 0, 0.5f }, { 1, 1000.0f } }, "LP 12  1.00 kHz" }, // 0.5 rounds up, so not OFF
        { vowel, { { 0, 0.5f }, { 2, 6.0f } }, "50%  1/4" },
        { gate, { { 0, 1.0f }, { 1, 12.0f } }, "100%  1/16" },
        { delay, { { 0, 1.0f }, { 1, 6.0f }, { 5, 0.35f } }, "1/8 dotted  35%" },
        { delay, { { 0, 0.0f }, { 2, 375.0f }, { 5, 0.35f } }, "375 ms  35%" },
        { saturator, { { 0, 1.0f }, { 1, 0.4f } }, "Tube  40%" },
        { phaser, { { 0, 0.25f }, { 3, 0.5f } }, "0 Hz  50%" },
        { wah, { { 3, 400.0f }, { 5, 1.0f } }, "400 Hz  100%" },
        { feedback, { { 0, 0.5f } }, "50%" },
        { feedback, { { 0, 0.5f }, { 1, 1.0f } }, "50%  inverted" },
        { key, { { 1, 1.0f }, { 4, 0.5f } }, "from Ch 2, 5" },
        { key, {}, "no source" },
        { scout, {}, "send out" },
        { dyneq, { { 0, 1.0f } }, "" },
        { output, {}, "" },
        { vsti, {}, "" },
    };

    for (const auto& c : cases)
    {
        // Zeroed anew for each case, so no value carries over; the key case without values needs
        // this to read as no source.
        std::array<std::atomic<float>, kNumNodeParams> params {};
        for (auto [i, v] : c.values)
            params[(size_t) i] = v;
        EXPECT_EQ (builtInSummary (c.type, params.data()), c.text) << c.type;
    }
}
