/*
 * Joins the host to the engine: sets and settings come in, audio goes out, and MIDI links reach
 * plug-ins. Loading a set first applies everything that needs no plug-in, then walks a queue that
 * loads one plug-in at a time; a generation counter makes callbacks of an abandoned queue do
 * nothing. The audio callback settles the clock, filters incoming MIDI, renders the sequencer for
 * the whole block and then runs the engine in segments. Link codes for plug-ins wait in atomics
 * until the pump takes them, and the pump also re-aligns latencies, finishes link learning and
 * saves a changed map.
 */
#include "KorvelProcessor.h"

#include "PluginEntry.h"
#include "SettingsFolder.h"
#include "../link/LinkStep.h"
#include "../link/PluginLookup.h"
#include "../sets/HostState.h"
#include "../sets/SafeXml.h"
#include "../sets/SetReader.h"
#include "../sets/SetWriter.h"
#include "../sets/StateText.h"
#include "../ui/KorvelEditor.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>

using namespace korvel;

namespace
{
juce::File settingsFile (const char* name)
{
    return productFolder().getChildFile (name);
}

/** A settings file's text read as a number, clamped; text that is no finite number reads as 0. */
float readScale (const juce::String& text)
{
    const auto trimmed = text.trim();
    auto p = trimmed.getCharPointer();
    double v = juce::CharacterFunctions::readDoubleValue (p);
    // jlimit lets NaN through because its comparisons are all false, so the finite test has to
    // come first. The clamp then decides the rest: text without a number gives 0.3, "0.75" stays
    // 0.75 and "4" gives 1.
    if (! std::isfinite (v))
        v = 0.0;
    return juce::jlimit (0.3f, 1.0f, (float) v);
}

/** A map file through the reader for untrusted XML, refused above the map cap. */
std::unique_ptr<juce::XmlElement> readMapFile (const juce::File& file)
{
    // The size is tested before any parsing, so an oversized file costs no memory.
    if (file.getSize() > link::kMaxMapBytes)
        return nullptr;
    return sets::readUntrustedXmlFile (file);
}
} // namespace

KorvelProcessor::KorvelProcessor()
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      engine (std::make_unique<Engine>()),
      alive (std::make_shared<bool> (true))
{
    if (auto f = settingsFile ("ui_scale.txt"); f.existsAsFile())
        uiScale = readScale (f.loadFileAsString());

    if (auto f = settingsFile ("roll_theme.txt"); f.existsAsFile())
        rollDark = f.loadFileAsString().trim() == "dark";

    if (auto map = readMapFile (settingsFile ("MIDI Map.qmap")); map != nullptr && map->getTagName().equalsIgnoreCase ("KORVEL_MIDI_MAP"))
        engine->links.fromXml (*map);

    // Taken after the map was read, so the read itself counts as saved and pumpLinks does not
    // write the same map straight back. The timer starts last, when graphs and rack are built.
    savedMapCount = engine->links.changeCount.load();
    startUp();
    linkPump.startTimerHz (60);
}

KorvelProcessor::~KorvelProcessor()
{
    linkPump.stopTimer();
    *alive = false;
    // The deferred callbacks hold a weak pointer to alive and test it before they touch a member.
    // Releasing it here expires them, so a plug-in load that finishes later returns at once
    // instead of using a destroyed processor.
    alive.reset();
    // The members go in reverse order: the restore queue, the pump, the strings, then the engine.
}

//==============================================================================
void KorvelProcessor::startUp()
{
    const auto file = productFolder().getChildFile ("Sets").getChildFile ("Default.qset");
    // A missing file, another root tag or a set that applySet refuses all end in the factory
    // state. applySet leaves setFile alone, so each caller stores its own path before setApplied.
    if (auto set = sets::readUntrustedXmlFile (file); set != nullptr && set->getTagName().equalsIgnoreCase ("KORVELSET") && applySet (*set))
    {
        setFile = file.getFullPathName();
        setApplied();
        return;
    }
    buildFactoryState();
}

void KorvelProcessor::buildFactoryState()
{
    pendingPlugins.clear();
    // A plug-in load may still be in flight from an earlier set. Moving the generation makes its
    // completion drop the plug-in, and resetting both indices lets captureSet see an empty queue.
    ++loadGeneration;
    restoreIndex = 0;
    loadingIndex = -1;

    for (int i = 0; i < kNumMasterParams; ++i)
        engine->master[i].exchange (masterParamInfo (i).defaultValue);

    engine->rack.clearInserts();
    engine->chordPitchClass.exchange (-1);
    engine->chordNote.exchange (-1);

    // The seeded inserts join the rack switched off. The result of addBuiltIn is looked up again,
    // so an insert that could not be added is skipped.
    for (int kind : sets::kSeededInserts)
        if (auto* insert = engine->rack.find (engine->rack.addBuiltIn (kind)))
            insert->on.exchange (false);

    engine->sequencer.clearAll();

    for (int c = 0; c < kNumChannels; ++c)
    {
        for (int i = 0; i < kNumChanParams; ++i)
            engine->channels[c].params[i].exchange (chanParamInfo (i).defaultValue);
        engine->graphs[c].makeDefault();
        engine->resetMacros (c);
        engine->sequencer.chans[c].selected.exchange (0);
        engine->sequencer.chans[c].switchNow.exchange (true);
    }

    info = sets::Info();
    setFile = {};
    setApplied();
}

//==============================================================================
bool KorvelProcessor::applySet (const juce::XmlElement& set)
{
    // The list receives the plug-ins the set names, which sets::apply does not load itself. Queue,
    // generation and failure list are replaced only once the set is accepted.
    std::vector<sets::PluginToLoad> list;
    if (! sets::apply (set, *engine, info, list))
        return false;

    pendingPlugins = std::move (list);
    ++loadGeneration;
    restoreIndex = 0;
    loadingIndex = -1;
    failedPlugins.clear();

    // Deferred so that the caller can finish first, storing setFile and calling setApplied, before
    // any plug-in loads. If two sets are applied in a row, the callback of the first sees a newer
    // generation and returns, and only the second one starts the queue.
    juce::MessageManager::callAsync ([this, weak = std::weak_ptr<bool> (alive), generation = loadGeneration]
    {
        // The order matters: loadGeneration is a member, so it may be read only once the processor
        // is known to exist.
        if (weak.expired() || generation != loadGeneration)
            return;
        restoreNext();
    });
    return true;
}

void KorvelProcessor::setApplied()
{
    ++stateCounter;
    ++graphCounter;
    updateHostDisplay (ChangeDetails().withProgramChanged (true));
}

void KorvelProcessor::restoreNext()
{
    // A load that loadPlugin refuses completes inside it; that completion only records its
    // result and this loop goes on, so the stack stays flat however long the list is.
    if (restoring)
        return;
    const juce::ScopedValueSetter<bool> onStack (restoring, true);

    // One load at a time: loadingIndex is -1 when none is in flight. With a built-in followed by
    // two plug-in files, entry 0 is restored on the spot, entry 1 sets loadingIndex to 1 and ends
    // the loop, and its completion sets -1 and calls restoreNext, which goes on with entry 2.
    while (loadingIndex < 0 && restoreIndex < (int) pendingPlugins.size())
    {
        const int index = restoreIndex++;
        // A copy, because the completion may still need the entry after pendingPlugins has been
        // replaced. Channels count from 0 here and from 1 in the text, so channel 2 reads "
        // (channel 3)".
        const auto entry = pendingPlugins[(size_t) index];
        const auto suffix = entry.channel < 0 ? juce::String (" (master)")
                                              : " (channel " + juce::String (entry.channel + 1) + ")";
        if (entry.kind >= 0)
        {
            restoreBuiltIn (entry);
            continue;
        }
        // An entry with a tessel, or one whose file does not exist, is not tried: it counts as
        // failed, and the queue moves on.
        if (entry.tessel.isNotEmpty() || ! entry.file.exists())
        {
            reportRestoreFailure (entry, suffix);
            continue;
        }

        bool instrument = false;
        if (entry.channel >= 0)
        {
            const auto* node = engine->graphs[juce::jlimit (0, kNumChannels - 1, entry.channel)].find (entry.uid);
            if (node == nullptr)
                continue; // removed meanwhile
            instrument = node->type == graph::vsti;
        }

        // Set before the call, because the completion can run inside loadPlugin. Set afterwards,
        // it would overwrite the -1 from that completion and the queue would wait for a load that
        // is already over.
        loadingIndex = index;
        rack::loadPlugin ({ entry.file, {} }, engine->sampleRate, engine->blockSize, instrument,
            [this, weak = std::weak_ptr<bool> (alive), generation = loadGeneration, entry, suffix]
            (std::unique_ptr<rack::Hosted> plugin, const juce::String&)
            {
                if (weak.expired() || generation != loadGeneration)
                    return; // the plug-in goes with the argument
                loadingIndex = -1;
                installRestored (entry, suffix, std::move (plugin));
                restoreNext();
            });
    }

    // A nested call returns at the restoring guard above, so a completion inside loadPlugin does
    // not move the counter early; the outer loop does it once the queue has run out.
    if (loadingIndex < 0)
        ++graphCounter; // the list is done
}

void KorvelProcessor::restoreBuiltIn (const sets::PluginToLoad& entry)
{
    // For a built-in effect the state text is its own XML element, and each parameter is an
    // attribute named by the row's id. Absent attributes take the row's initial value.
    const auto fx = sets::parseUntrustedXml (entry.state);
    if (fx == nullptr)
        return;
    auto* insert = engine->rack.find (engine->rack.addBuiltIn (entry.kind));
    if (insert == nullptr)
        return; // a ninth insert
    insert->on.exchange (entry.on);
    for (int j = 0; j < inserts::numParams (entry.kind); ++j)
    {
        const auto* row = inserts::param (entry.kind, j);
        double v = fx->getDoubleAttribute (row->id, row->init);
        // The clamp below would pass NaN on into the effect; infinities need no such test, since
        // they end at min or max.
        if (std::isnan (v))
            v = row->init;
        insert->fx->params[(size_t) j].exchange ((float) juce::jlimit ((double) row->min, (double) row->max, v));
    }
}

void KorvelProcessor::installRestored (const sets::PluginToLoad& entry, const juce::String& suffix,
                                       std::unique_ptr<rack::Hosted> plugin)
{
    if (plugin == nullptr)
    {
        reportRestoreFailure (entry, suffix);
        return;
    }

    // State goes in while the plug-in still belongs to this function. Once it is handed to the
    // rack or a graph it can be rendered, so restoring it later would compete with the audio
    // thread.
    if (plugin->instance != nullptr && entry.state.isNotEmpty())
    {
        juce::MemoryBlock data;
        if (sets::decodeStateText (entry.state, data) && data.getSize() > 0)
            plugin->instance->setStateInformation (data.getData(), (int) data.getSize());
    }

    // A negative channel means the master rack. There the on state is set after the insert exists,
    // and is skipped when the rack returned none.
    if (entry.channel < 0)
    {
        if (auto* insert = engine->rack.find (engine->addMasterPlugin (std::move (plugin))))
            insert->on.exchange (entry.on);
    }
    else
        engine->graphs[juce::jlimit (0, kNumChannels - 1, entry.channel)].setPlugin (entry.uid, std::move (plugin));
    ++graphCounter;
}

void KorvelProcessor::reportRestoreFailure (const sets::PluginToLoad& entry, const juce::String& suffix)
{
    failedPlugins.add (entry.name + suffix);
    // A master plug-in that did not load keeps its place, so the next save still holds it.
    if (entry.channel < 0)
        engine->rack.addPlaceholder (entry.on, entry.file, entry.tessel, entry.name, entry.state);
}

//==============================================================================
void KorvelProcessor::prepareToPlay (double sampleRate, int blockSize)
{
    const double sr = sampleRate > 0.0 ? sampleRate : 48000.0;
    // processBlock advances by this size, so it must not be 0 or its loop would never end. A host
    // block of 32 still gets buffers of 64; a block longer than the prepared size is cut into
    // segments.
    const int seg = juce::jmax (64, blockSize);
    engine->sampleRate = sr;
    engine->blockSize = seg;

    for (int c = 0; c < kNumChannels; ++c)
    {
        engine->graphs[c].prepare (sr, seg, &engine->playHead);

        engine->mixGainL[c] = engine->mixGainR[c] = 0.0f;
        engine->sideCount[c] = 0;
        // memset writes bytes, and -1 is the one negative value this works for: every byte becomes
        // 0xFF, which reads as -1 in a signed integer of any width.
        std::memset (engine->liveNoteMap[c], -1, sizeof (engine->liveNoteMap[c]));
        std::memset (engine->seqNoteMap[c], -1, sizeof (engine->seqNoteMap[c]));
        engine->chanOut[c].setSize (2, seg);
        engine->chanOut[c].clear();
        engine->chanSide[c].setSize (2, seg);
        engine->chanSide[c].clear();
    }

    {
        auto& rack = engine->rack;
        // Held across the rate, the block size and all inserts, so code that takes the same lock
        // finds them all prepared alike.
        const juce::SpinLock::ScopedLockType sl (rack.lock);
        rack.sampleRate = sr;
        rack.blockSize = seg;
        for (auto& insert : rack.inserts)
        {
            if (insert->fx != nullptr)
                insert->fx->prepare (sr, seg);
            if (insert->plugin != nullptr)
                insert->plugin->prepare (sr, seg);
        }
    }

    engine->mixBus.setSize (2, seg);

    for (auto& chan : engine->sequencer.chans)
    {
        chan.numOffs = 0;
        // The selected slot becomes the playing one at once, so playback after a prepare does not
        // begin with a slot left over from before.
        chan.playingSlot.store (chan.selected.load());
        chan.startPpq = 0.0;
        chan.resumePpq = -1.0; // nothing skipped before a prepare is caught up after it
        chan.playTick.store (-1);
    }
    engine->sequencer.wasPlaying.store (false);

    // Reserved here so that adding events on the audio thread needs no allocation until this many
    // bytes are in use.
    engine->liveMidi.ensureSize (32768);
    // A full block of sequencer events, each a 4-byte time, a 2-byte size and 3 bytes.
    engine->seqMidi.ensureSize ((size_t) seq::kMaxEvents * 9);

    // Must follow the graph loop: each prepare installs a new plan and with it a new latency,
    // which this compares.
    alignLatencies();
}

// Delays each channel by what it lacks to the slowest one, so all arrive together. Latencies of 0,
// 512 and 64 samples give tail delays of 512, 0 and 448. setTailDelay caps each at two seconds.
void KorvelProcessor::alignLatencies()
{
    int largest = 0;
    for (auto& g : engine->graphs)
        largest = juce::jmax (largest, g.latency.load());
    for (auto& g : engine->graphs)
        g.setTailDelay (largest - g.latency.load());
}

bool KorvelProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // processBlock renders into channels 0 and 1, so the main output has to be stereo.
    return ! layouts.outputBuses.isEmpty() && layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

juce::AudioProcessorEditor* KorvelProcessor::createEditor()
{
    return new ui::KorvelEditor (*this);
}

//==============================================================================
void KorvelProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    const double sr = getSampleRate() > 0.0 ? getSampleRate() : 48000.0;

    double hostTempo = 120.0, hostPpq = 0.0, hostBar = 0.0;
    int num = 4, den = 4;
    bool hostPlaying = false;
    if (auto* head = getPlayHead())
        if (const auto pos = head->getPosition())
        {
            hostTempo = pos->getBpm().orFallback (120.0);
            hostPpq = pos->getPpqPosition().orFallback (0.0);
            hostBar = pos->getPpqPositionOfLastBarStart().orFallback (0.0);
            if (const auto sig = pos->getTimeSignature())
            {
                num = sig->numerator;
                den = sig->denominator;
            }
            hostPlaying = pos->getIsPlaying();
        }

    const int n = buffer.getNumSamples();
    // Each segment may be as long as engine->blockSize and needs that much room in chanOut. When
    // the buffers are smaller, as before the first prepare, the block is silenced instead.
    if (n < 1 || buffer.getNumChannels() < 2 || engine->blockSize > engine->chanOut[0].getNumSamples())
    {
        buffer.setNotClear(); // clear() skips a buffer already marked clear
        buffer.clear();
        return;
    }

    auto& e = *engine;
    // Remembers the last usable host tempo. It serves further down while FOLLOW DAW is on but the
    // host stands still.
    if (hostTempo > 1.0)
        e.hostBpm = hostTempo;
    if (e.rewind.exchange (false))
        e.ownPpq = 0.0;

    // The clock: the host drives while FOLLOW DAW is on and it plays, else the own clock.
    const bool follow = e.master[mst::followDaw].load (std::memory_order_relaxed) > 0.5f;
    Transport t;
    t.sampleRate = sr;
    t.numerator = num; // the host's signature, unclamped
    t.denominator = den;
    if (follow && hostPlaying)
    {
        t.bpm = hostTempo;
        t.ppq = hostPpq;
        t.barStartPpq = hostBar;
        t.playing = true;
        // The own clock is kept at the host's position, so when the host stops or FOLLOW DAW is
        // switched off it continues from there instead of jumping back.
        e.ownPpq = hostPpq;
    }
    else
    {
        t.bpm = follow ? e.hostBpm : juce::jlimit (40.0, 240.0, (double) e.master[mst::tempo].load (std::memory_order_relaxed));
        t.ppq = e.ownPpq;
        // A numerator of 0 would make the bar length 0 and its start NaN.
        const double q = juce::jmax (1, num) * 4.0 / juce::jmax (1, den);
        // q is the bar length in quarter notes. In 7/8 it is 3.5, so position 8 lies in the bar
        // that starts at 7.
        t.barStartPpq = std::floor (t.ppq / q) * q;
        t.playing = e.play.load (std::memory_order_relaxed);
        // The clock moves on after t.ppq was taken, so this block renders from the old position
        // and the next one starts where it ends. At 120 bpm and 48 kHz, 480 samples add 0.02
        // quarter notes.
        if (t.playing)
            e.ownPpq += n * (t.bpm > 1.0 ? t.bpm : 120.0) / (60.0 * sr);
    }
    // Relaxed stores keep each value whole but not the group: a reader may see this block's ppq
    // next to the previous block's bpm.
    e.playing.store (t.playing, std::memory_order_relaxed);
    e.ppq.store (t.ppq, std::memory_order_relaxed);
    e.bpm.store (t.bpm, std::memory_order_relaxed);
    e.beatsPerBar.store (juce::jmax (1, num), std::memory_order_relaxed);
    e.step.store (sixteenthStep (t), std::memory_order_relaxed);

    buffer.setNotClear();

    e.liveMidi.clear();
    const bool chordMode = e.master[mst::midiChord].load (std::memory_order_relaxed) > 0.5f;
    for (const auto meta : midi)
    {
        // A MidiBuffer iterates in time order, so the first event past the block ends the loop.
        if (meta.samplePosition >= n)
            break;
        // Only short messages become a juce::MidiMessage, which holds up to 8 bytes inline;
        // longer ones (system exclusive) pass on as raw bytes without the link step.
        if (isShortMessage (meta) && intakeConsumes (juce::MidiMessage (meta.data, meta.numBytes), chordMode))
            continue;
        e.liveMidi.addEvent (meta.data, meta.numBytes, juce::jmax (0, meta.samplePosition));
    }

    // Rendered once for the whole block. Both MIDI buffers therefore keep block positions, and
    // processSegment receives the offset to find its own part.
    e.sequencer.render (e.seqMidi, t, n);

    const double tempo = t.bpm > 1.0 ? t.bpm : 120.0;
    // A block of 1200 samples with a block size of 512 runs as segments of 512, 512 and 176. Only
    // ppq moves with the offset; the bar start stays that of the block.
    for (int offset = 0; offset < n; offset += e.blockSize)
    {
        const int length = juce::jmin (e.blockSize, n - offset);
        Transport segment = t;
        if (t.playing)
            segment.ppq = t.ppq + offset * tempo / (60.0 * sr);
        e.processSegment (buffer.getWritePointer (0, offset), buffer.getWritePointer (1, offset), length,
                          e.liveMidi, e.seqMidi, offset, segment);
    }

    // Channels beyond the stereo pair still hold whatever came in, so they are silenced.
    for (int ch = 2; ch < buffer.getNumChannels(); ++ch)
        buffer.clear (ch, 0, n);
}

bool KorvelProcessor::isShortMessage (const juce::MidiMessageMetadata& meta)
{
    // A first byte below 0x80 is no status byte. The bytes 0x90, 60, 100 pass as a complete
    // note-on, while 0x90, 60 alone fails the length test below. System messages skip that test,
    // since the length lookup is meant for channel messages.
    if (meta.numBytes < 1 || meta.numBytes > 8 || meta.data[0] < 0x80)
        return false;
    // A truncated channel message stays raw bytes too.
    return meta.data[0] >= 0xF0 || meta.numBytes == juce::MidiMessage::getMessageLengthFromFirstByte (meta.data[0]);
}

// Gives -1 while stopped and 0 to 15 while playing: ppq 4.3 is sixteenth 17, hence step 1.
int KorvelProcessor::sixteenthStep (const Transport& t)
{
    if (! t.playing)
        return -1;
    // Hosts can count in from below zero, where % would give a negative step that reads as stopped
    // or out of range.
    if (t.ppq <= 0.0)
        return 0;
    return (int) (static_cast<std::int64_t> (std::floor (4.0 * t.ppq)) % 16); // 64 bits: long sets pass 2^31 sixteenths
}

bool KorvelProcessor::intakeConsumes (const juce::MidiMessage& message, bool chordMode)
{
    auto& e = *engine;
    // Links come first, so a linked key is taken by its link even in chord mode. A result of true
    // keeps the message out of liveMidi.
    if (link::applyMessage (e, message))
        return true;

    const auto* data = message.getRawData();
    // Note-offs, including note-ons with velocity 0, pass on, so a note that began before chord
    // mode was switched on can still end. The size test protects the read of data[2].
    if (! chordMode || message.getRawDataSize() < 3 || (data[0] & 0xF0) != 0x90 || data[2] == 0)
        return false;

    // A chord key: the two octaves from chord_low set the chord; any other key is swallowed.
    const int key = data[1] & 127;
    // Capped at 103 so that lo + 24 stays within 127. The range includes both ends: with lo at 48,
    // keys 48 to 72 set the chord.
    const int lo = juce::jlimit (0, 103, (int) std::lround (e.master[mst::chordLow].load (std::memory_order_relaxed)));
    if (key >= lo && key <= lo + 24)
    {
        const int root = juce::jlimit (0, 11, (int) std::lround (e.master[mst::rootKey].load (std::memory_order_relaxed)));
        // The root itself is stored as -1, the value the factory state also uses. With root 0, key
        // 60 gives -1 and key 67 gives 7.
        e.chordPitchClass.store (key % 12 == root ? -1 : key % 12, std::memory_order_relaxed);
        e.chordNote.store (key, std::memory_order_relaxed);
    }
    return true;
}

//==============================================================================
void KorvelProcessor::watchGraphs()
{
    bool changed = false;
    for (int c = 0; c < kNumChannels; ++c)
    {
        auto& g = engine->graphs[c];
        g.replanIfLatencyMoved(); // at most once per graph per call

        // Read after the re-plan, so a plan installed one line earlier is noticed in this same
        // pass.
        if (const int v = g.version.load(); v != seenGraphVersion[c])
        {
            seenGraphVersion[c] = v;
            changed = true;
        }
    }

    // Node-parameter links loaded from a map file name their parameter by id until resolved
    // here: after a graph change, and after a table change (a loaded map changes no graph).
    if (const int count = engine->links.changeCount.load(); changed || count != resolvedMapCount)
    {
        resolvedMapCount = count;
        // A slot whose node or parameter id is not found keeps its negative param and is tried
        // again at the next change.
        for (auto& slot : engine->links.slots)
            if (slot.key.load() >= 0 && slot.target.kind.load() == link::Target::nodeParam && slot.target.param.load() < 0)
                if (auto* node = engine->graphs[juce::jlimit (0, 7, slot.target.channel.load())].find (slot.target.index.load()))
                    if (const int index = graph::paramFromId (node->type, slot.target.name); index >= 0)
                        slot.target.param.exchange (index);
    }
    if (! changed)
        return;

    // After alignment every channel is as late as the slowest, so that single figure is what the
    // host has to compensate.
    alignLatencies();
    int largest = 0;
    for (auto& g : engine->graphs)
        largest = juce::jmax (largest, g.latency.load());
    setLatencySamples (largest); // tells the host when the latency changed
    ++graphCounter;
}

void KorvelProcessor::loadNodePlugin (int channel, int uid, const rack::Source& source,
                                      std::function<void (const juce::String&)> done)
{
    const int c = juce::jlimit (0, 7, channel);
    auto* node = engine->graphs[c].find (uid);
    if (node == nullptr)
        return;

    rack::loadPlugin (source, engine->sampleRate, engine->blockSize, node->type == graph::vsti,
        [this, weak = std::weak_ptr<bool> (alive), c, uid, done = std::move (done)] (std::unique_ptr<rack::Hosted> plugin, const juce::String& error)
        {
            if (weak.expired())
                return; // the plug-in, if any, goes with the argument
            // The node is looked up again because it may have been removed while the plug-in
            // loaded. In that case the plug-in is dropped and done receives the fallback message.
            if (plugin != nullptr && engine->graphs[c].find (uid) != nullptr)
            {
                engine->graphs[c].setPlugin (uid, std::move (plugin));
                ++graphCounter;
                // Run at once, so the new plug-in's latency is aligned and reported before done is
                // called.
                watchGraphs();
                if (done)
                    done ({});
                return;
            }
            if (done)
                done (error.isNotEmpty() ? error : juce::String ("The plugin didn't load."));
        });
}

void KorvelProcessor::setRollDark (bool dark)
{
    rollDark = dark;
    // The constructor reads this back and takes any text other than "dark" as bright.
    writeFileAtomically (settingsFile ("roll_theme.txt"), dark ? "dark" : "bright");
}

//==============================================================================
void KorvelProcessor::pumpLinks()
{
    auto& links = engine->links;
    for (auto& slot : links.slots)
    {
        // Relies on the order of the enumerators: kinds up to nodeOn are not handled by this loop.
        if (slot.key.load() < 0 || slot.target.kind.load() <= link::Target::nodeOn)
            continue;
        // Taking the code and marking the slot empty is one atomic step, so a code is not handled
        // twice and one that arrives just afterwards waits for the next call.
        const int code = slot.pending.exchange (-1);
        if (code < 0)
            continue;

        const link::Target target = slot.target;
        auto* plugin = link::findPlugin (*engine, target.channel, target.index, target.name);
        if (plugin == nullptr)
            continue;

        if (target.kind == link::Target::pluginParam)
        {
            auto& params = plugin->instance->getParameters();
            const int p = target.param;
            // The index may come from a saved map, and the plug-in found now can have fewer
            // parameters.
            if (p < 0 || p >= params.size())
                continue;
            auto* param = params[p];
            const float n = link::normFromCode (code, link::pluginPosition (*param));
            param->beginChangeGesture(); // so the host and the plug-in's editor follow
            param->setValue (n);
            param->sendValueChangedMessageToListeners (n);
            param->endChangeGesture();
        }
        else
        {
            std::atomic<bool>* on = nullptr;
            // Channel 8 stands for the master rack, where index counts inserts from 1. For the
            // other channels index is a node's uid.
            if (target.channel == 8)
            {
                if (target.index >= 1 && target.index <= (int) engine->rack.inserts.size())
                    on = &engine->rack.inserts[(size_t) target.index - 1]->on;
            }
            else if (auto* node = engine->graphs[juce::jlimit (0, 7, target.channel.load())].find (target.index))
                on = &node->on;
            // Codes up to 127 switch on from 64 upwards, so 63 is off and 64 is on. Above that,
            // the toggle code flips the state, the press code switches on and any other code
            // switches off.
            if (on != nullptr)
                on->exchange (code <= 127 ? code >= 64 : code == link::kToggleCode ? ! on->load() : code == link::kPressCode);
        }
    }

    watchGraphs();

    if (learnTarget.kind.load() != link::Target::none)
    {
        // The capture stores the key before it disarms, so reading the flag first never
        // misses a key that arrives between the two reads.
        const bool armed = links.learnArmed.load();
        const int key = links.learnedKey.exchange (-1);
        if (key >= 0)
        {
            // linkSource calls pumpLinks again. Clearing learnTarget first means the nested call
            // finds nothing to learn, and the copy keeps the target intact for the assignment.
            const link::Target target = learnTarget;
            learnTarget = {};
            linkSource (link::Source::unpack (key), target);
        }
        else if (! armed)
            learnTarget = {};
    }

    // Compares counts instead of saving at each edit, so several changes between two calls cost
    // one write. A nested call that already saved leaves the counts equal.
    if (const int count = links.changeCount.load(); count != savedMapCount)
    {
        savedMapCount = count;
        links.save (settingsFile ("MIDI Map.qmap"));
    }
}

// Decides whether the link works as a toggle or a knob, assigns it and pumps at once so the
// changed map is saved. Sources of kind 1 are toggles whatever the target; otherwise the target
// decides, and one that cannot be found gives a knob.
int KorvelProcessor::linkSource (const link::Source& source, const link::Target& target)
{
    bool toggle = source.kind == 1;
    const int kind = target.kind;
    if (! toggle)
    {
        if (kind == link::Target::masterParam)
            toggle = target.index >= 0 && target.index < kNumMasterParams && masterParamInfo (target.index).kind == 2;
        else if (kind == link::Target::chanParam)
            toggle = target.index >= 0 && target.index < kNumChanParams && chanParamInfo (target.index).kind == 2;
        else if (kind == link::Target::transport || kind == link::Target::nodeOn || kind == link::Target::pluginOn)
            toggle = true;
        else if (kind == link::Target::nodeParam)
        {
            if (auto* node = engine->graphs[juce::jlimit (0, 7, target.channel.load())].find (target.index))
                toggle = graph::places (*node, target.param) == 2;
        }
        else if (kind == link::Target::pluginParam)
        {
            if (auto* plugin = link::findPlugin (*engine, target.channel, target.index, target.name))
            {
                auto& params = plugin->instance->getParameters();
                toggle = target.param >= 0 && target.param < params.size() && params[target.param]->isBoolean();
            }
        }
    }

    const int slot = engine->links.assign (source, target, toggle ? link::toggle : link::knob);
    pumpLinks();
    return slot;
}

bool KorvelProcessor::isLinkLearning (const link::Target& target) const
{
    // The armed flag is part of the answer because the capture drops it as soon as a key arrives,
    // before the pump has cleared learnTarget.
    return learnTarget.kind.load() != link::Target::none && learnTarget == target && engine->links.learnArmed.load();
}

void KorvelProcessor::armLinkLearn (const link::Target& target)
{
    learnTarget = target;
    // A key left over from an earlier learn would be linked to the new target. It is cleared
    // before arming, since clearing afterwards could erase a key that had just been captured.
    engine->links.learnedKey.exchange (-1);
    engine->links.learnArmed.exchange (true);
}

void KorvelProcessor::cancelLinkLearn()
{
    learnTarget = {};
    engine->links.learnArmed.exchange (false);
}

juce::Result KorvelProcessor::saveMapAs (const juce::File& file)
{
    const auto target = file.withFileExtension (".qmap");
    if (engine->links.save (target))
        return juce::Result::ok();
    return juce::Result::fail ("Couldn't write " + target.getFullPathName());
}

juce::Result KorvelProcessor::loadMap (const juce::File& file)
{
    auto map = readMapFile (file);
    // Checked before fromXml runs, so a file that is no map leaves the present links as they are.
    if (map == nullptr || ! map->getTagName().equalsIgnoreCase ("KORVEL_MIDI_MAP"))
        return juce::Result::fail (file.getFileName() + " is not a Korvel MIDI map.");
    engine->links.fromXml (*map);
    pumpLinks(); // resolves its node links and saves it as the map in force
    return juce::Result::ok();
}

//==============================================================================
void KorvelProcessor::refreshSelection()
{
    for (int c = 0; c < kNumChannels; ++c)
    {
        // Eight variations to a bank, both from 0: slot 19 is bank 2, variation 3.
        const int slot = engine->sequencer.chans[c].selected.load();
        info.bank[c] = slot / 8;
        info.variation[c] = slot % 8;
    }
}

std::unique_ptr<juce::XmlElement> KorvelProcessor::captureSet()
{
    auto set = sets::capture (*engine, info);
    // While the chain runs, the master entries it has not put in the rack yet (the one
    // loading and those not started) are still part of the set.
    const int first = loadingIndex >= 0 ? loadingIndex : restoreIndex;
    auto* master = set->getChildByName ("MASTER");
    // With five entries, entry 2 loading and restoreIndex at 3, entries 2 to 4 are looked at. Once
    // the queue is done, the start equals the size and nothing is added, so no insert is saved
    // twice.
    for (int i = first; master != nullptr && i < (int) pendingPlugins.size(); ++i)
    {
        const auto& entry = pendingPlugins[(size_t) i];
        if (entry.channel >= 0)
            continue; // a channel node keeps its own entry
        if (entry.kind < 0)
            sets::appendPluginFx (*master, entry.on, entry.file, entry.tessel, entry.name, entry.state);
        else if (auto fx = sets::parseUntrustedXml (entry.state))
            master->addChildElement (fx.release());
    }
    return set;
}

void KorvelProcessor::getStateInformation (juce::MemoryBlock& dest)
{
    juce::XmlElement state ("KORVEL");
    state.setAttribute ("version", 3);
    state.setAttribute ("setFile", setFile);
    state.setAttribute ("uiScale", (double) uiScale);
    // The bank and variation in info are refreshed only on demand, so this has to come before the
    // capture.
    refreshSelection();
    state.addChildElement (captureSet().release());
    copyXmlToBinary (state, dest);
}

namespace
{
/** The set file a host state names, kept only when it is an existing regular ".qset" file:
    the editor's Save writes to it. */
juce::String hostSetFile (const juce::String& path)
{
    // juce::File expects an absolute path, so anything else is turned away before one is
    // constructed.
    if (! path.startsWithChar ('~') && ! path.startsWithChar ('/'))
        return {};
    const juce::File file (path);
    // With an error_code, is_regular_file returns false for a path it cannot examine instead of
    // throwing into the host's call.
    std::error_code ignored;
    if (file.getFileExtension() != ".qset" || ! std::filesystem::is_regular_file (file.getFullPathName().toStdString(), ignored))
        return {};
    return file.getFullPathName();
}
} // namespace

void KorvelProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (auto state = sets::readHostState (data, sizeInBytes))
        if (applySet (*sets::hostStateSet (*state)))
        {
            setFile = hostSetFile (state->getStringAttribute ("setFile"));
            // A state without the attribute keeps the scale in force, where reading it anyway
            // would give the 0.3 minimum.
            if (state->hasAttribute ("uiScale"))
                uiScale = readScale (state->getStringAttribute ("uiScale"));
            setApplied();
            return;
        }
    // Reached when the data could not be read or its set was refused; the processor then starts as
    // a new instance does.
    startUp();
}

juce::Result KorvelProcessor::saveSetAs (const juce::File& file)
{
    // Set before the capture, so the file carries the name it is saved under.
    info.name = file.getFileNameWithoutExtension();
    refreshSelection();
    const auto set = captureSet();

    if (const auto made = file.getParentDirectory().createDirectory(); made.failed())
        return made;

    // Never a file larger than the set reader reads.
    const auto text = set->toString();
    // The size is tested first, so a set that is too large leaves an existing file untouched.
    // setFile moves only after a successful write.
    if ((std::int64_t) text.getNumBytesAsUTF8() > sets::kMaxXmlFileBytes || ! writeFileAtomically (file, text))
        return juce::Result::fail ("Could not write " + file.getFullPathName());

    setFile = file.getFullPathName();
    updateHostDisplay (ChangeDetails().withProgramChanged (true));
    return juce::Result::ok();
}

juce::AudioProcessor* createPluginFilter()
{
    return new KorvelProcessor();
}
