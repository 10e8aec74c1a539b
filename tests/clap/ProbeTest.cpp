// The CLAP layer's translations, seen through the probe plug-in: its processor
// reports the MIDI and play head it got in its state, one fact a line.

#include "TestHost.h"
#include "alloc/HeapWatch.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <sstream>

using namespace korvel::clap::test;
using korvel::test::HeapWatch;

namespace
{
// Saves the plug-in's state and picks the lines that start with the prefix, in the order they were
// written. A failed save gives an empty list, the same as no matching line.
std::vector<std::string> reportLines (const clap_plugin_t* plugin, const std::string& prefix)
{
    const auto state = saveState (plugin);
    std::vector<std::string> lines;
    if (! state)
        return lines;
    // Past the layer's 16-byte frame.
    std::istringstream text (std::string (state->begin() + 16, state->end()));
    // rfind with position 0 can only match at the start of the line, so this is a "starts with"
    // test.
    for (std::string line; std::getline (text, line);)
        if (line.rfind (prefix, 0) == 0)
            lines.push_back (line);
    return lines;
}

/** The probe's "position" line as key -> value; "none" when it got no position. */
std::map<std::string, double> reportedPosition (const clap_plugin_t* plugin)
{
    std::map<std::string, double> values;
    const auto lines = reportLines (plugin, "position");
    // Exactly one position line is expected. Any other count gives a key that no test expects, so
    // the comparison fails visibly instead of reading the wrong line.
    if (lines.size() != 1)
        return { { "missing", 1 } };
    // Skips the 8 characters of "position"; the stream then splits the rest at spaces.
    std::istringstream words (lines[0].substr (8));
    for (std::string word; words >> word;)
    {
        const auto eq = word.find ('=');
        // A bare word such as "none" or "unset" becomes a key with value 1. The time signature is
        // packed into one number, numerator times 100 plus denominator: "sig=3/4" gives 3 * 100 +
        // 4 = 304, as stod stops at the slash.
        if (eq == std::string::npos)
            values[word] = 1;
        else if (word.substr (0, eq) == "sig")
            values["sig"] = std::stod (word.substr (eq + 1)) * 100 + std::stod (word.substr (word.find ('/') + 1));
        else
            values[word.substr (0, eq)] = std::stod (word.substr (eq + 1));
    }
    return values;
}

// Gives each test a probe that is already active and processing at 48 kHz with blocks of up to 64
// frames, the size of the block member. A test that deactivates it must leave it in a state that
// the tear-down can stop and deactivate again.
struct ProbeFixture : ClapTest
{
    void SetUp() override
    {
        module = std::make_unique<Module> (probePath());
        // A failed assertion here skips the test body but not TearDown, which therefore checks how
        // far the set-up got.
        ASSERT_TRUE (module->loaded()) << module->error();
        probe = std::make_unique<Plugin> (*module, host);
        ASSERT_TRUE (probe->initialised);
        ASSERT_TRUE (probe->plugin->activate (probe->plugin, 48000.0, 1, 64));
        ASSERT_TRUE (probe->plugin->start_processing (probe->plugin));
    }
    void TearDown() override
    {
        // Gone before the capture ends, so that their assertions count too.
        if (probe != nullptr && probe->initialised)
        {
            probe->plugin->stop_processing (probe->plugin);
            probe->plugin->deactivate (probe->plugin);
        }
        // The plug-in's destroy function lives in the module, so the plug-in must go before the
        // library is unloaded.
        probe.reset();
        module.reset();
        ClapTest::TearDown();
    }

    Host host;
    std::unique_ptr<Module> module;
    std::unique_ptr<Plugin> probe;
    Block block { 64 };
};

// One beat in CLAP's fixed-point beat time, so that song positions can be written as multiples of
// it.
constexpr int64_t beat = CLAP_BEATTIME_FACTOR;
} // namespace

TEST_F (ProbeFixture, NotesAndMidiReachTheProcessorAtTheirOffsets)
{
    struct Case
    {
        const char* name;
        std::function<void (EventList&)> events;
        std::vector<std::string> midi;
    };
    // A note-off with wildcard channel and key is expected as CC 123, all notes off, on each of
    // the 16 channels: from "midi 9 176 123 0" to "midi 9 191 123 0".
    std::vector<std::string> allNotesOff;
    for (int channel = 0; channel < 16; ++channel)
        allNotesOff.push_back ("midi 9 " + std::to_string (176 + channel) + " 123 0");

    // Velocities scale by 127 and round: 0.5 gives 63.5 and so 64, 0.25 gives 31.75 and so 32.
    // Zero becomes 1, because a MIDI note-on with velocity 0 means note-off. The status byte
    // carries the channel, so a note-on for channel 2 is 144 + 2 = 146. Time 500 is past a
    // 64-frame block and is clamped to 63.
    const Case cases[] = {
        { "full velocity", [] (EventList& e) { e.noteOn (5, 0, 60, 1.0); }, { "midi 5 144 60 127" } },
        { "zero velocity stays a note-on", [] (EventList& e) { e.noteOn (6, 2, 61, 0.0); }, { "midi 6 146 61 1" } },
        { "half velocity rounds", [] (EventList& e) { e.noteOn (7, 0, 62, 0.5); }, { "midi 7 144 62 64" } },
        { "note-off keeps its release velocity", [] (EventList& e) { e.noteOff (8, 1, 60, 0.25); }, { "midi 8 129 60 32" } },
        { "raw MIDI passes through", [] (EventList& e) { e.midi (3, 0x90, 64, 100); e.midi (4, 0xb3, 7, 90); },
          { "midi 3 144 64 100", "midi 4 179 7 90" } },
        { "wildcard note-off ends every channel", [] (EventList& e) { e.noteOff (9, -1, -1, 0.0); }, allNotesOff },
        { "late event lands on the last frame", [] (EventList& e) { e.noteOn (500, 0, 60, 1.0); }, { "midi 63 144 60 127" } },
        { "wildcard key on a note-on is dropped", [] (EventList& e) { e.noteOn (1, 0, -1, 1.0); }, {} },
        { "running status is dropped", [] (EventList& e) { e.midi (1, 0x40, 64, 0); }, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The probe's MIDI log is never cleared, so each case gets its own instance; otherwise the
        // lines of earlier cases would be reported too.
        Host caseHost;
        Plugin p (*module, caseHost);
        ASSERT_TRUE (p.initialised);
        ASSERT_TRUE (p.plugin->activate (p.plugin, 48000.0, 1, 64));
        EventList events;
        c.events (events);
        ASSERT_EQ (block.run (p.plugin, events), CLAP_PROCESS_CONTINUE);
        EXPECT_EQ (reportLines (p.plugin, "midi"), c.midi);
        p.plugin->deactivate (p.plugin);
    }
}

TEST_F (ProbeFixture, TheProcessorWritesStraightIntoTheHostBuffers)
{
    ASSERT_EQ (block.run (probe->plugin), CLAP_PROCESS_CONTINUE);
    // The run fills both buffers with a marker first, so these values can only come from the
    // processor, and the check covers every frame.
    for (uint32_t i = 0; i < block.frames; ++i)
    {
        ASSERT_EQ (block.left[i], 0.25f) << i;
        ASSERT_EQ (block.right[i], -0.25f) << i;
    }
    // The run sets all the bits beforehand, so zero shows that the layer cleared them. A bit left
    // set would tell the host that the channel holds one constant value.
    EXPECT_EQ (block.output.constant_mask, 0u);
}

TEST_F (ProbeFixture, ProcessAllocatesNothing)
{
    EventList events;
    for (uint32_t i = 0; i < 32; ++i)
        events.noteOn (i, 0, (int16_t) (40 + i), 0.5);
    // Controller 1, not 20, so that no latency change is mixed into the measurement. With the 32
    // notes and the 16 messages from the wildcard, a block carries 49 messages; four such blocks
    // make 196, within the probe's log of 256.
    events.midi (40, 0xb0, 1, 64);
    events.noteOff (50, -1, -1, 0.0); // 16 events
    clap_event_transport_t transport {};
    transport.header = { sizeof (transport), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_TRANSPORT, 0 };
    transport.flags = CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_HAS_BEATS_TIMELINE | CLAP_TRANSPORT_IS_PLAYING;
    transport.tempo = 120.0;

    if (! HeapWatch::available())
        GTEST_SKIP() << "a sanitizer owns malloc";
    // Comes after the events and transport are built, since filling the list allocates on its own
    // account.
    HeapWatch heap;
    // Alternates full and empty blocks, so both the path with events and transport and the path
    // without them are covered, repeatedly.
    for (int i = 0; i < 4; ++i)
    {
        ASSERT_EQ (block.run (probe->plugin, events, &transport), CLAP_PROCESS_CONTINUE);
        ASSERT_EQ (block.run (probe->plugin), CLAP_PROCESS_CONTINUE);
    }
    // Disarmed before the report and the check, so that their own work stays outside the watch.
    heap.disarm();
    if (heap.count() > 0)
        heap.print (2, true);
    EXPECT_EQ (heap.count(), 0);
}

TEST_F (ProbeFixture, HostTransportBecomesThePlayHeadPosition)
{
    clap_event_transport_t full {};
    full.header = { sizeof (full), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_TRANSPORT, 0 };
    full.flags = CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_HAS_BEATS_TIMELINE | CLAP_TRANSPORT_HAS_SECONDS_TIMELINE
               | CLAP_TRANSPORT_HAS_TIME_SIGNATURE | CLAP_TRANSPORT_IS_PLAYING;
    full.tempo = 96.0;
    full.song_pos_beats = 13 * beat + beat / 2; // 13.5 beats
    full.song_pos_seconds = 5 * CLAP_SECTIME_FACTOR + CLAP_SECTIME_FACTOR / 4; // 5.25 s
    full.bar_start = 12 * beat;
    full.bar_number = 4;
    full.tsig_num = 3;
    full.tsig_denom = 4;

    // Keeps every position field filled in but clears their flags. Only the tempo may then be
    // reported, which shows that the layer goes by the flags and not by the values.
    auto stopped = full;
    stopped.flags = CLAP_TRANSPORT_HAS_TEMPO;

    auto recordingInALoop = full;
    recordingInALoop.flags |= CLAP_TRANSPORT_IS_RECORDING | CLAP_TRANSPORT_IS_LOOP_ACTIVE;

    struct Case
    {
        const char* name;
        const clap_event_transport_t* transport;
        std::map<std::string, double> expected;
    };
    // The sample position is not in the transport; it is expected from the seconds and the
    // activation rate, 5.25 * 48000 = 252000. The 3/4 signature reads as 304, as packed by
    // reportedPosition.
    const Case cases[] = {
        { "no transport, no position", nullptr, { { "none", 1 } } },
        { "tempo alone", &stopped, { { "bpm", 96 }, { "playing", 0 }, { "recording", 0 }, { "looping", 0 } } },
        { "everything, playing", &full,
          { { "bpm", 96 }, { "ppq", 13.5 }, { "bar", 12 }, { "bars", 4 }, { "sig", 304 }, { "seconds", 5.25 },
            { "samples", 5.25 * 48000 }, { "playing", 1 }, { "recording", 0 }, { "looping", 0 } } },
        { "recording in a loop", &recordingInALoop,
          { { "bpm", 96 }, { "ppq", 13.5 }, { "bar", 12 }, { "bars", 4 }, { "sig", 304 }, { "seconds", 5.25 },
            { "samples", 5.25 * 48000 }, { "playing", 1 }, { "recording", 1 }, { "looping", 1 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // One instance serves all the cases, because the probe replaces its position on each block
        // and so reports only the latest.
        ASSERT_EQ (block.run (probe->plugin, {}, c.transport), CLAP_PROCESS_CONTINUE);
        EXPECT_EQ (reportedPosition (probe->plugin), c.expected);
    }
}

TEST_F (ProbeFixture, LatencyChangeWhileActiveAsksForARestart)
{
    const auto* latency = probe->extension<clap_plugin_latency_t> (CLAP_EXT_LATENCY);
    ASSERT_EQ (latency->get (probe->plugin), 0u);

    EventList cc;
    cc.midi (0, 0xb0, 20, 64); // the probe's "set latency to 64"
    ASSERT_EQ (block.run (probe->plugin, cc), CLAP_PROCESS_CONTINUE);
    EXPECT_TRUE (host.callbackRequested.load());
    EXPECT_EQ (host.restartRequests.load(), 0); // not from the audio thread

    // Pumping delivers the callback asked for during the block; only then does the layer turn the
    // new latency into a restart request.
    host.pump (probe->plugin, std::chrono::milliseconds (20));
    EXPECT_EQ (host.restartRequests.load(), 1);
    EXPECT_EQ (host.latencyChanges, 0); // not while active

    // The host restarts us; activation is when the host hears of the new latency.
    probe->plugin->stop_processing (probe->plugin);
    probe->plugin->deactivate (probe->plugin);
    ASSERT_TRUE (probe->plugin->activate (probe->plugin, 48000.0, 1, 64));
    EXPECT_EQ (host.latencyChanges, 1);
    EXPECT_EQ (latency->get (probe->plugin), 64u);

    // A second restart without a change in between: the count must stay at 1, so activation alone
    // is not reported as a new latency.
    probe->plugin->deactivate (probe->plugin);
    ASSERT_TRUE (probe->plugin->activate (probe->plugin, 48000.0, 1, 64));
    EXPECT_EQ (host.latencyChanges, 1); // nothing new to tell
    // Puts the probe back into processing, as the tear-down will stop and deactivate it.
    ASSERT_TRUE (probe->plugin->start_processing (probe->plugin));
}

TEST_F (ProbeFixture, TailIsTheProcessorsTailInSamples)
{
    const auto* tail = probe->extension<clap_plugin_tail_t> (CLAP_EXT_TAIL);
    EXPECT_EQ (tail->get (probe->plugin), 72000u); // 1.5 s at 48 kHz
    // The sample rate is given at activation, so the probe must be deactivated before it can get
    // another. The tail then follows it: 1.5 s * 96000 = 144000 samples.
    probe->plugin->deactivate (probe->plugin);
    ASSERT_TRUE (probe->plugin->activate (probe->plugin, 96000.0, 1, 64));
    EXPECT_EQ (tail->get (probe->plugin), 144000u);
}

TEST_F (ProbeFixture, StateLoadsWholeOverPartialReads)
{
    const auto* state = probe->extension<clap_plugin_state_t> (CLAP_EXT_STATE);
    Host otherHost;
    Plugin other (*module, otherHost);
    ASSERT_TRUE (other.initialised);
    // This instance has run no block and has loaded nothing, so its text starts with "position
    // unset".
    const auto saved = *saveState (other.plugin);

    // The sizes split the 16-byte frame in different ways: byte by byte, across its end (5, 10,
    // 15, 20), exactly at its end, and with no limit but what the reader asks for.
    for (const size_t chunk : { (size_t) 1, (size_t) 5, (size_t) 16, SIZE_MAX })
    {
        SCOPED_TRACE (chunk);
        // A stream remembers how far it was read, so each pass needs a new one.
        InStream in (saved, chunk);
        ASSERT_TRUE (state->load (probe->plugin, in.clap()));
        // The probe keeps the first line of what it was given: the other's "position unset".
        EXPECT_EQ (reportLines (probe->plugin, "loaded"), (std::vector<std::string> { "loaded position unset" }));
    }
}
