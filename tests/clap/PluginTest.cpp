// The built Korvel.clap through the ABI, as a host drives it.

#include "TestHost.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using namespace korvel::clap::test;

namespace
{
// The cast is unchecked: Extension must be the struct that belongs to id. An extension the plug-in
// lacks comes back as null.
template <typename Extension>
const Extension* ext (const clap_plugin_t* p, const char* id)
{
    return static_cast<const Extension*> (p->get_extension (p, id));
}

// The descriptor's list ends with a null pointer instead of carrying a count; a null list gives an
// empty result.
std::vector<std::string> features (const clap_plugin_descriptor_t& d)
{
    std::vector<std::string> result;
    for (auto* f = d.features; f != nullptr && *f != nullptr; ++f)
        result.emplace_back (*f);
    return result;
}

// A transport playing at 120 BPM in 4/4. The song position stays zero, so successive blocks given
// this event all claim to start at the same place.
clap_event_transport_t playingTransport()
{
    clap_event_transport_t t {};
    // In order: size, time within the block, event space, type and flags.
    t.header = { sizeof (t), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_TRANSPORT, 0 };
    // The flags tell the plug-in which fields are valid; tempo and time signature count because
    // their bits are set here.
    t.flags = CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_HAS_BEATS_TIMELINE | CLAP_TRANSPORT_HAS_TIME_SIGNATURE | CLAP_TRANSPORT_IS_PLAYING;
    t.tempo = 120.0;
    t.tsig_num = 4;
    t.tsig_denom = 4;
    return t;
}

struct KorvelClap : ClapTest
{
};
} // namespace

TEST_F (KorvelClap, EntryFactoryAndDescriptorDescribeKorvel)
{
    Module module (korvelPath());
    ASSERT_TRUE (module.loaded()) << module.error();

    EXPECT_EQ (module.entry->clap_version.major, 1u);
    // A factory the module does not offer must come back as null, not as the plug-in factory.
    EXPECT_EQ (module.entry->get_factory ("clap.preset-discovery-factory"), nullptr);
    // An assertion, since index 0 is read below. Index 1 is then the first one past the end and
    // must give null.
    ASSERT_EQ (module.factory->get_plugin_count (module.factory), 1u);
    EXPECT_EQ (module.factory->get_plugin_descriptor (module.factory, 1), nullptr);

    const auto* d = module.factory->get_plugin_descriptor (module.factory, 0);
    ASSERT_NE (d, nullptr);
    EXPECT_EQ (d->clap_version.major, 1u);
    EXPECT_STREQ (d->id, KORVEL_PLUGIN_ID);
    EXPECT_STREQ (d->name, "Korvel");
    EXPECT_STREQ (d->vendor, "Mirel");
    EXPECT_STREQ (d->url, KORVEL_MAKER_URL);
    EXPECT_STREQ (d->manual_url, "");
    EXPECT_STREQ (d->support_url, "");
    EXPECT_STREQ (d->version, "1.0.0");
    EXPECT_STREQ (d->description, "Groove box");
    // Compared as ordered lists, so a change of order fails as well as a missing or extra feature.
    EXPECT_EQ (features (*d), (std::vector<std::string> { "instrument", "synthesizer", "stereo" }));

    Host host;
    // The host is valid, so the unknown id alone is the reason for the refusal. No instance is
    // made and none has to be destroyed.
    EXPECT_EQ (module.factory->create_plugin (module.factory, host.clap(), "com.example.other"), nullptr);
}

TEST_F (KorvelClap, PortsLatencyAndTailAreReported)
{
    Module module (korvelPath());
    ASSERT_TRUE (module.loaded()) << module.error();
    Host host;
    Plugin p (module, host);
    ASSERT_TRUE (p.initialised);

    const auto* audio = ext<clap_plugin_audio_ports_t> (p.plugin, CLAP_EXT_AUDIO_PORTS);
    ASSERT_NE (audio, nullptr);
    // The second argument asks for inputs when true. An instrument takes no audio in and has a
    // single output.
    EXPECT_EQ (audio->count (p.plugin, true), 0u);
    ASSERT_EQ (audio->count (p.plugin, false), 1u);
    clap_audio_port_info_t port {};
    // Two ways to ask for a port that does not exist: the wrong direction, and an index equal to
    // the count.
    EXPECT_FALSE (audio->get (p.plugin, 0, true, &port));
    EXPECT_FALSE (audio->get (p.plugin, 1, false, &port));
    ASSERT_TRUE (audio->get (p.plugin, 0, false, &port));
    EXPECT_EQ (port.id, 0u);
    EXPECT_STREQ (port.name, "Output");
    EXPECT_EQ (port.flags, (uint32_t) CLAP_AUDIO_PORT_IS_MAIN);
    EXPECT_EQ (port.channel_count, 2u);
    EXPECT_STREQ (port.port_type, CLAP_PORT_STEREO);
    // There is no input port whose buffer the output could share.
    EXPECT_EQ (port.in_place_pair, CLAP_INVALID_ID);

    const auto* notes = ext<clap_plugin_note_ports_t> (p.plugin, CLAP_EXT_NOTE_PORTS);
    ASSERT_NE (notes, nullptr);
    EXPECT_EQ (notes->count (p.plugin, false), 0u);
    ASSERT_EQ (notes->count (p.plugin, true), 1u);
    clap_note_port_info_t note {};
    EXPECT_FALSE (notes->get (p.plugin, 0, false, &note));
    ASSERT_TRUE (notes->get (p.plugin, 0, true, &note));
    // Notes are accepted as CLAP events and as MIDI, with MIDI preferred; the processing test
    // below sends both.
    EXPECT_EQ (note.supported_dialects, (uint32_t) (CLAP_NOTE_DIALECT_CLAP | CLAP_NOTE_DIALECT_MIDI));
    EXPECT_EQ (note.preferred_dialect, (uint32_t) CLAP_NOTE_DIALECT_MIDI);
    EXPECT_GT (std::strlen (note.name), 0u);

    ASSERT_NE (ext<clap_plugin_latency_t> (p.plugin, CLAP_EXT_LATENCY), nullptr);
    // A loose bound of 1,048,576 frames, about 22 s at 48 kHz. It catches nonsense such as -1
    // turned unsigned, 4294967295, without fixing the real latency.
    EXPECT_LT (ext<clap_plugin_latency_t> (p.plugin, CLAP_EXT_LATENCY)->get (p.plugin), 1u << 20);
    EXPECT_EQ (ext<void> (p.plugin, "clap.no-such-extension"), nullptr);

    const auto* tail = ext<clap_plugin_tail_t> (p.plugin, CLAP_EXT_TAIL);
    ASSERT_NE (tail, nullptr);
    // The tail is given in frames, so it depends on the sample rate, which the plug-in learns from
    // activate.
    ASSERT_TRUE (p.plugin->activate (p.plugin, 48000.0, 1, 512));
    EXPECT_EQ (tail->get (p.plugin), 8u * 48000u); // 8 s
    p.plugin->deactivate (p.plugin);
}

TEST_F (KorvelClap, ProcessesAtEveryRateAndBlockSize)
{
    Module module (korvelPath());
    ASSERT_TRUE (module.loaded()) << module.error();
    Host host;
    Plugin p (module, host);
    ASSERT_TRUE (p.initialised);
    const auto* tail = ext<clap_plugin_tail_t> (p.plugin, CLAP_EXT_TAIL);

    // One instance goes through all nine combinations, so this also tests activating again with
    // another rate and block size.
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const uint32_t frames : { 32u, 512u, 4096u })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, " << frames << " frames");
            ASSERT_TRUE (p.plugin->activate (p.plugin, rate, 1, frames));
            ASSERT_TRUE (p.plugin->start_processing (p.plugin));
            // The tail must follow the new rate: 352800 frames at 44.1 kHz, 768000 at 96 kHz.
            EXPECT_EQ (tail->get (p.plugin), (uint32_t) (8 * rate));

            Block block (frames);
            // Blocks without events or transport, straight after activation, must already work.
            for (int i = 0; i < 3; ++i)
            {
                ASSERT_EQ (block.run (p.plugin), CLAP_PROCESS_CONTINUE);
                EXPECT_TRUE (block.allFinite());
                // A set bit would tell the host that a channel holds one value throughout; the
                // plug-in must make no such claim.
                EXPECT_EQ (block.output.constant_mask, 0u);
            }

            EventList notes;
            notes.noteOn (0, 0, 60, 0.8);
            // The first note comes as a CLAP event, the second as a raw MIDI note-on for channel
            // 1, key 64, velocity 100. Placing it at half the block, frame 16 of 32, tests an
            // event that does not fall on the block's start.
            notes.midi (frames / 2, 0x90, 64, 100);
            const auto transport = playingTransport();
            ASSERT_EQ (block.run (p.plugin, notes, &transport), CLAP_PROCESS_CONTINUE);
            EXPECT_TRUE (block.allFinite());
            // No new events, but both notes are still held while the transport keeps playing.
            for (int i = 0; i < 3; ++i)
            {
                ASSERT_EQ (block.run (p.plugin, {}, &transport), CLAP_PROCESS_CONTINUE);
                EXPECT_TRUE (block.allFinite());
            }

            EventList offs;
            offs.noteOff (0, 0, 60, 0.0);
            // Each note ends in the form it was started in. Frame 1 follows frame 0, which keeps
            // the list in time order, as CLAP requires.
            offs.midi (1, 0x80, 64, 0);
            ASSERT_EQ (block.run (p.plugin, offs), CLAP_PROCESS_CONTINUE);
            EXPECT_TRUE (block.allFinite());

            // More frames than activate allowed is the host's fault, refused.
            Block tooLong (frames + 1);
            // For 32 frames this block has 33. The refusal must be an error return, and the
            // instance must still stop and deactivate normally.
            EXPECT_EQ (tooLong.run (p.plugin), CLAP_PROCESS_ERROR);

            // Processing stops before deactivation, and deactivation has to come before the next
            // activate can set a new rate.
            p.plugin->stop_processing (p.plugin);
            p.plugin->deactivate (p.plugin);
        }
}

TEST_F (KorvelClap, StateSurvivesARoundTripByteForByte)
{
    Module module (korvelPath());
    ASSERT_TRUE (module.loaded()) << module.error();
    // The hosts are declared before the plug-ins and so destroyed after them: an instance may call
    // its host until it is gone.
    Host hostA, hostB;
    Plugin a (module, hostA), b (module, hostB);
    ASSERT_TRUE (a.initialised && b.initialised);
    const auto* state = ext<clap_plugin_state_t> (b.plugin, CLAP_EXT_STATE);
    ASSERT_NE (state, nullptr);

    const auto saved = saveState (a.plugin);
    // An assertion, because the saved bytes are dereferenced from here on.
    ASSERT_TRUE (saved.has_value());
    ASSERT_GT (saved->size(), 16u);

    // A host may move a few bytes at a time: the same bytes must come out.
    OutStream trickle (7);
    ASSERT_TRUE (ext<clap_plugin_state_t> (a.plugin, CLAP_EXT_STATE)->save (a.plugin, trickle.clap()));
    EXPECT_EQ (trickle.bytes, *saved);

    // Reads come in pieces of at most 3 bytes, so the load has to go on until the stream ends and
    // not trust a single read.
    InStream in (*saved, 3);
    ASSERT_TRUE (state->load (b.plugin, in.clap()));
    // Gives work that the load leaves to the main thread time to finish before the state is read
    // back.
    hostB.pump (b.plugin, std::chrono::milliseconds (100));
    // Compares two optionals. As saved holds a value, a failed second save would not pass as
    // equal.
    EXPECT_EQ (saveState (b.plugin), saved);
}

// Each case breaks a valid stream; the load must fail and leave the instance as it was.
TEST_F (KorvelClap, BrokenStreamsFailAndApplyNothing)
{
    struct Case
    {
        const char* name;
        size_t keep;                  // bytes of the valid state kept; SIZE_MAX for all
        std::optional<size_t> failAt; // the stream errs on reaching this offset
        bool badTag = false;
    };
    // Each case spoils one thing: the length through keep, the stream through failAt, or the first
    // byte through badTag. SIZE_MAX - 1 in keep stands for all but the last byte, as the length is
    // not known until the state has been saved.
    const Case cases[] = {
        { "empty stream", 0, {} },
        { "cut in the header", 5, {} },
        { "cut in the payload", SIZE_MAX - 1, {} },
        { "error at once", SIZE_MAX, 0 },
        { "error in the payload", SIZE_MAX, 20 },
        { "not our state", SIZE_MAX, {}, true },
    };

    for (const auto* path : { KORVEL_CLAP_PATH, KORVEL_PROBE_PATH })
    {
        Module module (path);
        ASSERT_TRUE (module.loaded()) << module.error();
        Host hostA, hostB;
        Plugin a (module, hostA), b (module, hostB);
        ASSERT_TRUE (a.initialised && b.initialised);
        const auto* state = ext<clap_plugin_state_t> (b.plugin, CLAP_EXT_STATE);
        const auto valid = *saveState (a.plugin);
        // Taken once and compared after each case. The same instance goes through them all, so a
        // change made by one broken load would show at once.
        const auto before = saveState (b.plugin);

        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << path << ": " << c.name);
            auto bytes = valid;
            // With keep at 5 the first five bytes remain; with SIZE_MAX - 1, a state of 100 bytes
            // is cut to 99.
            if (c.keep != SIZE_MAX)
                bytes.resize (c.keep == SIZE_MAX - 1 ? bytes.size() - 1 : c.keep);
            // Flips one bit, so the first byte differs whatever it was, while the length and the
            // rest stay valid.
            if (c.badTag)
                bytes[0] ^= 0x20;
            InStream in (bytes, 64, c.failAt);
            EXPECT_FALSE (state->load (b.plugin, in.clap()));
            // A state applied late, from the host's loop, would otherwise slip past the
            // comparison.
            hostB.pump (b.plugin, std::chrono::milliseconds (20));
            EXPECT_EQ (saveState (b.plugin), before);
        }

        // The elements of the list are const, but save still writes to the stream each shared
        // pointer refers to. The cases cover failing on the first write, failing after some bytes
        // were taken, and a stream that takes nothing without reporting an error.
        for (const auto& [name, out] : { std::pair { "error at once", std::make_shared<OutStream> (SIZE_MAX, 0) },
                                         std::pair { "error midway", std::make_shared<OutStream> (5, 12) },
                                         std::pair { "no progress", std::make_shared<OutStream> (SIZE_MAX, std::nullopt, true) } })
        {
            SCOPED_TRACE (testing::Message() << path << ": save, " << name);
            // The stream that makes no progress must also end in false; a save that simply tried
            // again would never return.
            EXPECT_FALSE (state->save (b.plugin, out->clap()));
        }
    }
}

TEST_F (KorvelClap, TwoInstancesLiveAndDieInAnyOrder)
{
    // Both orders are tried because the instances share one loaded module: neither the first nor
    // the last made may own what the other needs.
    for (const bool firstDiesFirst : { true, false })
    {
        SCOPED_TRACE (firstDiesFirst ? "first made dies first" : "last made dies first");
        // Loaded inside the loop, so each order starts with its own Module and no instance left
        // from the round before.
        Module module (korvelPath());
        ASSERT_TRUE (module.loaded()) << module.error();
        Host hosts[2];
        std::unique_ptr<Plugin> plugins[2];
        // Both are created and activated before either processes, so they truly live side by side.
        for (int i = 0; i < 2; ++i)
        {
            plugins[i] = std::make_unique<Plugin> (module, hosts[i]);
            ASSERT_TRUE (plugins[i]->initialised);
            ASSERT_TRUE (plugins[i]->plugin->activate (plugins[i]->plugin, 48000.0, 1, 256));
        }

        Block block (256);
        EventList notes;
        notes.noteOn (10, 0, 60, 1.0);
        // One buffer serves both in turn, as they run one after the other on this thread.
        for (auto& p : plugins)
        {
            ASSERT_EQ (block.run (p->plugin, notes), CLAP_PROCESS_CONTINUE);
            EXPECT_TRUE (block.allFinite());
        }

        // With firstDiesFirst the indices are 0 and 1, otherwise 1 and 0.
        const int first = firstDiesFirst ? 0 : 1, second = 1 - first;
        plugins[first]->plugin->deactivate (plugins[first]->plugin);
        // Destroys the instance while its host stays alive, as the timer and fd checks at the end
        // still need it.
        plugins[first].reset();

        // The survivor still works: JUCE is still there for it.
        hosts[second].pump (plugins[second]->plugin, std::chrono::milliseconds (50));
        ASSERT_EQ (block.run (plugins[second]->plugin, notes), CLAP_PROCESS_CONTINUE);
        EXPECT_TRUE (block.allFinite());
        // Saving exercises the survivor's main-thread side, beyond the audio processing checked
        // above.
        EXPECT_TRUE (saveState (plugins[second]->plugin).has_value());
        plugins[second]->plugin->deactivate (plugins[second]->plugin);
        plugins[second].reset();

        // Checked on both hosts once neither instance is left: what the instances shared may have
        // been registered with either one, and must be gone from both.
        EXPECT_TRUE (hosts[0].timers.empty() && hosts[0].fds.empty());
        EXPECT_TRUE (hosts[1].timers.empty() && hosts[1].fds.empty());
    }
}
