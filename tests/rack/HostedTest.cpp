/*
 * Checks loading a plug-in from a file or bundle, playing audio through it and destroying it. The
 * tests call load(), which starts rack::loadPlugin and runs the message loop until the callback
 * has come; the refusal test calls loadPlugin directly to show that no loop is needed there.
 * Fixture plug-ins with known output let the audio be compared sample by sample. The last two
 * tests cover the closers that run when a Hosted is destroyed.
 */
#include "rack/EditorCloser.h"
#include "rack/Hosted.h"
#include "support/Fixtures.h"
#include "support/Messages.h"
#include "ui/WindowHub.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace korvel;

namespace
{
const juce::File lv2Folder ("/usr/lib/lv2");

// Synth.vst3 gives Synth.vst3/Contents/x86_64-linux/Synth.so, where a Linux VST3 bundle keeps its
// module.
juce::File moduleOf (const juce::File& bundle)
{
    return bundle.getChildFile ("Contents/x86_64-linux/" + bundle.getFileNameWithoutExtension() + ".so");
}

struct Load
{
    std::unique_ptr<rack::Hosted> hosted;
    juce::String error;
    int calls = 0;
    // True if the callback ran inside loadPlugin itself, before the message loop got a turn.
    bool doneBeforeReturn = false;
};

/** Loads source and runs the message loop until done has run (and a little longer, to
    catch a second call). */
Load load (const rack::Source& source, bool instrument, double rate = 48000.0, int block = 512)
{
    // Shared with the callback, which could still run after the wait has timed out and this
    // function has returned.
    auto result = std::make_shared<Load>();
    rack::loadPlugin (source, rate, block, instrument, [result] (std::unique_ptr<rack::Hosted> h, const juce::String& e)
    {
        ++result->calls;
        result->hosted = std::move (h);
        result->error = e;
    });
    // Has to be read before pumping, since afterwards an early call and a late one look the same.
    result->doneBeforeReturn = result->calls > 0;
    test::pumpUntil ([&] { return result->calls > 0; }, 20000);
    test::pumpFor (20);
    return std::move (*result);
}

rack::Source fileSource (const juce::File& f) { return { f, {} }; }

/** Counts its calls; destroys its victim, if any, when asked to close. */
struct TestCloser : rack::EditorCloser
{
    explicit TestCloser (int& c) : calls (c) {}

    void closeEditorOf (juce::AudioProcessor*) override
    {
        ++calls;
        victim.reset();
    }

    // Refers to the test's own counter, so the count can still be read once the closer is gone.
    int& calls;
    std::unique_ptr<TestCloser> victim;
};
} // namespace

// These sources are refused inside loadPlugin, so the checks run without pumping messages. An
// identifier decides over a file: notes.txt with abc gives the Tessel error. That error names the
// part after the last dot, c for a.b.c. For a module inside a bundle, the error names the bundle,
// Synth.vst3 and not Synth.so.
TEST (Hosted, RefusalsRunDoneBeforeLoadReturns)
{
    const auto temp = juce::File ("~/refusals");
    const auto notes = temp.getChildFile ("notes.txt");
    ASSERT_TRUE (temp.createDirectory());
    ASSERT_TRUE (notes.replaceWithText ("not a plugin"));
    const auto junk = temp.getChildFile ("Synth.vst3/Contents/x86_64-linux/Synth.so");
    ASSERT_TRUE (junk.getParentDirectory().createDirectory());
    ASSERT_TRUE (junk.replaceWithText ("no module here"));
    // JUCE loads a VST3 on Linux only as a bundle: a bare module named .vst3 has no types.
    const auto single = juce::File ("~/.vst3/Delay.vst3");
    single.getParentDirectory().createDirectory();
    ASSERT_TRUE (moduleOf (test::installFixture ("FixtureDelay")).copyFileTo (single));

    const struct
    {
        rack::Source source;
        const char* error;
    } cases[] = {
        { { {}, "a.b.c" }, "This Tessel has no plugin c." },
        { { notes, "abc" }, "This Tessel has no plugin abc." },
        { { notes, {} }, "notes.txt is not a plugin Korvel can load." },
        { { junk, {} }, "Synth.vst3 is not a plugin Korvel can load." },
        { { single, {} }, "Delay.vst3 is not a plugin Korvel can load." },
        { { temp.getChildFile ("missing.so"), {} }, "missing.so is not a plugin Korvel can load." },
    };
    for (const auto& c : cases)
    {
        int calls = 0;
        juce::String error;
        bool gotPlugin = false;
        rack::loadPlugin (c.source, 48000.0, 512, true, [&] (std::unique_ptr<rack::Hosted> h, const juce::String& e)
        {
            ++calls;
            gotPlugin = h != nullptr;
            error = e;
        });
        EXPECT_EQ (calls, 1) << c.error;
        EXPECT_FALSE (gotPlugin) << c.error;
        EXPECT_EQ (error, c.error);
    }
}

TEST (Hosted, NormalisesOnlyRealBundles)
{
    const auto vst3 = juce::File ("~/.vst3");
    const auto bundle = test::installFixture ("FixtureSynth");
    const auto loose = vst3.getChildFile ("Loose.vst3");
    ASSERT_TRUE (loose.replaceWithText ("x"));
    const auto other = juce::File ("~/plugins/Other.vst3");
    ASSERT_TRUE (other.getChildFile ("Contents/Resources").createDirectory());
    const auto otherInner = other.getChildFile ("Contents/Resources/info.txt");
    ASSERT_TRUE (otherInner.replaceWithText ("x"));
    // Nothing of this path is on disk, so its look alone must not shorten it to Thing.vst3.
    const auto missing = juce::File ("/no/such/folder/Thing.vst3/Contents/x86_64-linux/Thing.so");

    const struct
    {
        juce::File in, out;
    } cases[] = {
        { moduleOf (bundle), bundle },      // the module inside a bundle in ~/.vst3
        { bundle, bundle },                 // the bundle itself, though ~/.vst3 ends in ".vst3"
        { vst3, vst3 },
        { loose, loose },                   // a file straight in ~/.vst3
        { otherInner, other },              // a bundle under a folder of another name
        { other, other },
        { missing, missing },
    };
    for (const auto& c : cases)
        EXPECT_EQ (rack::normalisePluginFile (c.in).getFullPathName(), c.out.getFullPathName()) << c.in.getFullPathName();
}

TEST (Hosted, InstrumentLoadsByBundleOrModuleAndPlaysItsNotes)
{
    const auto bundle = test::installFixture ("FixtureSynth");
    for (const auto& from : { bundle, moduleOf (bundle) })
    {
        auto l = load (fileSource (from), true);
        EXPECT_FALSE (l.doneBeforeReturn);
        EXPECT_EQ (l.calls, 1);
        ASSERT_NE (l.hosted, nullptr) << l.error;
        EXPECT_TRUE (l.error.isEmpty());
        EXPECT_EQ (l.hosted->file, bundle);
        EXPECT_EQ (l.hosted->name, "Fixture Synth");
        EXPECT_TRUE (l.hosted->tessel.isEmpty());
        EXPECT_EQ (l.hosted->scratch.getNumSamples(), 512);

        // Whatever the buffers held must not reach the instrument.
        std::vector<float> left (512, 0.3f), right (512, 0.3f);
        juce::MidiBuffer notes;
        // Note 69 is the A at 440 Hz. It starts at sample 100, so the output is silent up to there
        // and then a full-scale sine from phase 0, with a period of about 109 samples.
        notes.addEvent (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 127), 100);
        l.hosted->play (left.data(), right.data(), 512, notes, true);
        for (int i = 0; i < 512; ++i)
        {
            const double expected = i < 100 ? 0.0 : std::sin (juce::MathConstants<double>::twoPi * 440.0 * (i - 100) / 48000.0);
            ASSERT_NEAR (left[(size_t) i], expected, 1e-5) << i;
            ASSERT_NEAR (right[(size_t) i], expected, 1e-5) << i;
        }
    }
}

// Sends a rising ramp through two blocks of 256 and expects it halved and 64 samples late, which
// is the reported latency. At segment 1, sample 0, the source is 256 - 64 = 192, whose input was
// 0.193, so the output is 0.0965. The first 64 samples of segment 0 have no source yet and are
// silent.
TEST (Hosted, EffectProcessesThePreparedLengthAndNeverHearsItsOwnMidi)
{
    auto l = load (fileSource (test::installFixture ("FixtureDelay")), false, 48000.0, 256);
    ASSERT_NE (l.hosted, nullptr) << l.error;
    auto& h = *l.hosted;
    EXPECT_FALSE (h.instance->getPluginDescription().isInstrument);
    EXPECT_EQ (h.name, "Fixture Delay");
    EXPECT_EQ (h.instance->getLatencySamples(), 64);

    // The fixture silences a block that received MIDI, and sends a note every block:
    // the second segment shows whether its own note came back.
    for (int segment = 0; segment < 2; ++segment)
    {
        std::vector<float> left (256), right (256);
        for (int i = 0; i < 256; ++i)
        {
            left[(size_t) i] = (float) (segment * 256 + i + 1) / 1000.0f;
            // The right side is the left one negated, so swapped or merged channels would show.
            right[(size_t) i] = -left[(size_t) i];
        }
        // The same MIDI buffer goes in both times, so a note left in it by the first block would
        // silence the second.
        h.play (left.data(), right.data(), 256, h.midi, false);
        for (int i = 0; i < 256; ++i)
        {
            const int source = segment * 256 + i - 64;
            const float expected = source < 0 ? 0.0f : 0.5f * (float) (source + 1) / 1000.0f;
            ASSERT_NEAR (left[(size_t) i], expected, 1e-6) << segment << " " << i;
            ASSERT_NEAR (right[(size_t) i], -expected, 1e-6) << segment << " " << i;
        }
    }

    // A segment longer than the prepared block: only its first 256 samples are processed.
    std::vector<float> left (512, 0.25f), right (512, -0.25f);
    h.play (left.data(), right.data(), 512, h.midi, false);
    for (int i = 256; i < 512; ++i)
    {
        ASSERT_EQ (left[(size_t) i], 0.25f) << i;
        ASSERT_EQ (right[(size_t) i], -0.25f) << i;
    }
}

// The instrument flag picks among the plug-ins of a bundle: mda.lv2 gives an effect or an
// instrument. It is a preference and not a filter, so eg-amp.lv2 loads its effect even when an
// instrument is asked for.
TEST (Hosted, Lv2BundlesLoadByFolder)
{
    if (! lv2Folder.getChildFile ("mda.lv2").isDirectory())
        GTEST_SKIP() << "needs the Debian LV2 plug-ins";

    const struct
    {
        const char* bundle;
        bool instrument;
        const char* name;
    } cases[] = {
        { "mda.lv2", false, "MDA Ambience" },
        { "mda.lv2", true, "MDA BeatBox" },
        { "eg-amp.lv2", true, "Simple Amplifier" }, // only an effect in it: that one
    };
    for (const auto& c : cases)
    {
        const auto folder = lv2Folder.getChildFile (c.bundle);
        auto l = load (fileSource (folder), c.instrument);
        EXPECT_FALSE (l.doneBeforeReturn);
        ASSERT_NE (l.hosted, nullptr) << c.name << ": " << l.error;
        EXPECT_EQ (l.hosted->name, c.name);
        EXPECT_EQ (l.hosted->file, folder);
    }

    // The amplifier is mono at 0 dB: the left input comes out on both sides.
    auto amp = load (fileSource (lv2Folder.getChildFile ("eg-amp.lv2")), false);
    ASSERT_NE (amp.hosted, nullptr) << amp.error;
    // The right input is 0.9 throughout, so the output would differ from the left input if any of
    // it were mixed in.
    std::vector<float> left (512), right (512, 0.9f);
    for (int i = 0; i < 512; ++i)
        left[(size_t) i] = std::sin ((float) i * 0.05f) * 0.5f;
    const auto input = left;
    amp.hosted->play (left.data(), right.data(), 512, amp.hosted->midi, false);
    for (int i = 0; i < 512; ++i)
    {
        ASSERT_NEAR (left[(size_t) i], input[(size_t) i], 1e-6) << i;
        ASSERT_NEAR (right[(size_t) i], input[(size_t) i], 1e-6) << i;
    }

    if (lv2Folder.getChildFile ("mixtri.lv2").isDirectory())
    {
        auto mixtri = load (fileSource (lv2Folder.getChildFile ("mixtri.lv2")), false);
        ASSERT_NE (mixtri.hosted, nullptr) << mixtri.error;
        // This plug-in needs four channels in scratch, more than the two that play() is given.
        EXPECT_EQ (mixtri.hosted->scratch.getNumChannels(), 4);
    }
}

// Unlike the refusals above, this failure shows when the library tries to open the module, so it
// comes after loadPlugin has returned and carries the library's own error text.
TEST (Hosted, Lv2LibraryFailureArrivesLater)
{
    const auto original = lv2Folder.getChildFile ("eg-amp.lv2");
    if (! original.isDirectory())
        GTEST_SKIP() << "needs the LV2 examples";

    // The copy's plug-in has a URI its module does not answer to.
    const auto copy = juce::File ("~/lv2-elsewhere/renamed-amp.lv2");
    ASSERT_TRUE (copy.getParentDirectory().createDirectory());
    ASSERT_TRUE (original.copyDirectoryTo (copy));
    // Both files have to change, or the plug-in's description would be split over two URIs.
    for (const auto* ttl : { "manifest.ttl", "amp.ttl" })
    {
        const auto f = copy.getChildFile (ttl);
        ASSERT_TRUE (f.replaceWithText (f.loadFileAsString().replace ("http://lv2plug.in/plugins/eg-amp", "urn:korvel:renamed-amp")));
    }

    auto l = load (fileSource (copy), false);
    EXPECT_FALSE (l.doneBeforeReturn);
    EXPECT_EQ (l.calls, 1);
    EXPECT_EQ (l.hosted, nullptr);
    EXPECT_EQ (l.error, "Plugin was located, but could not be opened");
}

// A JUCE editor must be deleted before its processor, so destroying a Hosted has to close the
// window at once. The hub is therefore checked before the message loop runs again.
TEST (Hosted, DestroyingClosesEditorWindowsFirst)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs an X display";

    auto l = load (fileSource (test::installFixture ("FixtureSynth")), true);
    ASSERT_NE (l.hosted, nullptr) << l.error;
    ui::WindowHub hub;
    ASSERT_TRUE (hub.show ("node:0:1", *l.hosted->instance, "Fixture Synth"));
    test::pumpFor (50);
    ASSERT_NE (l.hosted->instance->getActiveEditor(), nullptr);

    l.hosted.reset();
    EXPECT_FALSE (hub.isOpen ("node:0:1"));
    EXPECT_EQ (hub.numOpen(), 0);
    // Lets messages that are still queued run now that the plug-in is gone.
    test::pumpFor (50);
}

// The closers are made in the order first, victim, third. The first destroys the victim during its
// own call, so the walk over them must notice that the victim is gone and still reach the third.
TEST (Hosted, ACloserDestroyedByAnotherIsNotCalled)
{
    auto l = load (fileSource (test::installFixture ("FixtureDelay")), false);
    ASSERT_NE (l.hosted, nullptr) << l.error;

    int firstCalls = 0, secondCalls = 0, thirdCalls = 0;
    TestCloser first (firstCalls);
    first.victim = std::make_unique<TestCloser> (secondCalls);
    TestCloser third (thirdCalls);

    l.hosted.reset();
    EXPECT_EQ (firstCalls, 1);
    EXPECT_EQ (first.victim, nullptr);
    EXPECT_EQ (secondCalls, 0);
    EXPECT_EQ (thirdCalls, 1);
}
