/*
 * Presents a JUCE processor to a host through CLAP's tables of C functions. The host calls through
 * clapPlugin, whose entries forward to the methods here, and getExtension hands out the static
 * tables for ports, state, latency, tail, editor, timer and fds. init builds the processor,
 * activate sizes the buffers for the largest block, and process then runs blocks within that size
 * until deactivate. What the processor reports about itself is held in atomic flags and passed on
 * to the host from onMainThread.
 */
#include "Instance.h"

#include "HostExtension.h"
#include "NoteInput.h"
#include "StateStream.h"

#include "engine/PluginEntry.h"

#include <climits>
#include <cmath>
#include <cstring>

namespace korvel::clap
{
namespace
{
// Events a block can bring without the MidiBuffer growing on the audio thread.
constexpr size_t reservedMidiEvents = 4096;

// A null from the host matches nothing; the second string must not be null.
bool is (const char* a, const char* b) { return a != nullptr && std::strcmp (a, b) == 0; }

// Longer names are cut to fit. strncpy leaves no terminator when the name fills the space, so the
// last byte is set by hand.
void copyName (char (&to)[CLAP_NAME_SIZE], const char* name)
{
    std::strncpy (to, name, CLAP_NAME_SIZE - 1);
    to[CLAP_NAME_SIZE - 1] = 0;
}
} // namespace

Instance::Instance (const clap_host_t& h, const clap_plugin_descriptor_t& descriptor) : host (h)
{
    clapPlugin.desc = &descriptor;
    // The callbacks below capture nothing, so this pointer is their way back to the object.
    clapPlugin.plugin_data = this;
    clapPlugin.init = [] (const clap_plugin_t* p) { return of (p).init(); };
    // Requires an object made with new, as the factory does. The plug-in pointer is dead once this
    // returns.
    clapPlugin.destroy = [] (const clap_plugin_t* p) { delete &of (p); };
    clapPlugin.activate = [] (const clap_plugin_t* p, double rate, uint32_t, uint32_t maxFrames) { return of (p).activate (rate, maxFrames); };
    clapPlugin.deactivate = [] (const clap_plugin_t* p) { of (p).deactivate(); };
    // Nothing to do for starting or stopping: whether blocks are accepted depends on the active
    // flag alone.
    clapPlugin.start_processing = [] (const clap_plugin_t*) { return true; };
    clapPlugin.stop_processing = [] (const clap_plugin_t*) {};
    clapPlugin.reset = [] (const clap_plugin_t* p)
    {
        // There is no processor before init has succeeded.
        if (auto& self = of (p); self.processor != nullptr)
            self.processor->reset();
    };
    clapPlugin.process = [] (const clap_plugin_t* p, const clap_process_t* process)
    {
        return process != nullptr ? of (p).process (*process) : (clap_process_status) CLAP_PROCESS_ERROR;
    };
    clapPlugin.get_extension = getExtension;
    clapPlugin.on_main_thread = [] (const clap_plugin_t* p) { of (p).onMainThread(); };
}

Instance::~Instance()
{
    // Covers a host that destroys the plug-in while it is still active.
    if (active.load())
        deactivate();
    // The order matters from here on. The editor's destructor calls its processor, so the editor
    // goes first.
    editor.reset();
    if (processor != nullptr)
        processor->removeListener (this);
    processor.reset();
    // The loop deregisters itself from JUCE as it goes, so the hold on JUCE is released after it.
    eventLoop.reset();
    juceHold.reset();
}

//==============================================================================
bool Instance::init()
{
    // A second init would replace a processor that may be in use.
    if (processor != nullptr)
        return false;

    // JUCE has to be up before the event loop, and the loop's constructor makes this the message
    // thread before the processor is created.
    juceHold.emplace();
    eventLoop = std::make_unique<HostEventLoop> (host);
    hostLatency = hostExtension<clap_host_latency_t> (host, CLAP_EXT_LATENCY);
    hostState = hostExtension<clap_host_state_t> (host, CLAP_EXT_STATE);

    processor.reset (createPluginFilter());
    if (processor == nullptr)
        return false;

    processor->setPlayHead (&playHead);
    processor->addListener (this);
    // The baseline that activate and onMainThread compare against, so only a real difference
    // reaches the host.
    reportedLatency = processor->getLatencySamples();
    return true;
}

bool Instance::activate (double rate, uint32_t frames)
{
    // Written as a negation so that a NaN rate fails too. JUCE takes the block size as an int,
    // hence the upper bound.
    if (processor == nullptr || active.load() || ! (rate > 0.0) || frames == 0 || frames > (uint32_t) INT_MAX)
        return false;

    processor->setProcessingPrecision (juce::AudioProcessor::singlePrecision);
    // Set before prepareToPlay, so the processor sees the new rate and block size if it asks for
    // them in there.
    processor->setRateAndBufferSizeDetails (rate, (int) frames);
    processor->prepareToPlay (rate, (int) frames);

    // JUCE processes in place, with inputs and outputs sharing channels, so the larger count is
    // needed: 0 in and 2 out gives 2. The spare channels stand in for any that the host does not
    // supply.
    const auto numChannels = juce::jmax (processor->getTotalNumInputChannels(), processor->getTotalNumOutputChannels());
    spareChannels.setSize (numChannels, (int) frames);
    channels.assign ((size_t) numChannels, nullptr);
    midi.ensureSize (midiBytesFor (reservedMidiEvents));
    playHead.sampleRate = rate;
    sampleRate.store (rate);
    maxFrames = frames;

    // The one moment a plug-in may tell the host of a new latency.
    latencyChanged.store (false);
    // Read after the flag is cleared: a change that lands in between sets it again and is picked
    // up by onMainThread. If 0 was reported and the processor now says 256, the host is told once
    // and 256 becomes the new baseline.
    if (const auto latency = processor->getLatencySamples(); latency != reportedLatency)
    {
        reportedLatency = latency;
        if (hostLatency != nullptr && hostLatency->changed != nullptr)
            hostLatency->changed (&host);
    }

    // Set last, so process turns blocks away until the buffers are ready.
    active.store (true);
    return true;
}

void Instance::deactivate()
{
    // The exchange lets only the first call through; a repeated one does nothing.
    if (! active.exchange (false))
        return;
    processor->releaseResources();
}

clap_process_status Instance::process (const clap_process_t& block)
{
    // The spare channels hold maxFrames samples, and a longer block would write past their end.
    if (! active.load (std::memory_order_relaxed) || block.frames_count > maxFrames)
        return CLAP_PROCESS_ERROR;

    const auto frames = (int) block.frames_count;
    auto* output = block.audio_outputs_count > 0 ? block.audio_outputs : nullptr;
    // Zero when there is no output port or it carries no 32-bit data; the processor then runs
    // entirely on spare channels.
    const auto hostChannels = output != nullptr && output->data32 != nullptr ? output->channel_count : 0u;

    // The processor writes straight into the host's channels.
    for (size_t i = 0; i < channels.size(); ++i)
    {
        // With two processor channels and one from the host, channel 0 is the host's and channel 1
        // a spare. Clearing matters because the processor would take leftover samples for input.
        channels[i] = i < hostChannels ? output->data32[i] : spareChannels.getWritePointer ((int) i);
        juce::FloatVectorOperations::clear (channels[i], frames);
    }
    if (output != nullptr)
    {
        // Host channels beyond the processor's own get silence instead of stale memory.
        for (auto i = (uint32_t) channels.size(); i < hostChannels; ++i)
            juce::FloatVectorOperations::clear (output->data32[i], frames);
        // A bit left set here would tell the host that the channel holds one constant value.
        output->constant_mask = 0;
    }

    // Wraps the channel pointers without copying, so what the processor writes is already in the
    // host's memory.
    juce::AudioBuffer<float> buffer (channels.data(), (int) channels.size(), frames);
    midi.clear();
    appendNoteEvents (block.in_events, block.frames_count, midi);

    playHead.transport = block.transport;
    {
        // Only tried: a suspend in progress silences the block instead of making us wait.
        const juce::ScopedTryLock lock (processor->getCallbackLock());
        if (! lock.isLocked() || processor->isSuspended())
            buffer.clear();
        else
            processor->processBlock (buffer, midi);
    }
    // The host's event is only good for this block; a later getPosition finds null and reports no
    // position.
    playHead.transport = nullptr;
    // Asks for the next block even after silence, since the processor may start sounding without
    // any new event.
    return CLAP_PROCESS_CONTINUE;
}

void Instance::onMainThread()
{
    // Runs first so that fds changed on another thread are registered with the host.
    if (eventLoop != nullptr)
        eventLoop->onMainThread();

    // Latency may change only while the host activates us: ask for that.
    if (latencyChanged.exchange (false) && active.load() && processor->getLatencySamples() != reportedLatency
        && host.request_restart != nullptr)
        host.request_restart (&host);

    // Several changes since the last call collapse into one notice. The flag is cleared before the
    // host is told, so a change arriving meanwhile requests a new callback.
    if (stateChanged.exchange (false) && hostState != nullptr && hostState->mark_dirty != nullptr)
        hostState->mark_dirty (&host);
}

// May be called off the main thread, so it only sets flags and requests a callback, which CLAP
// permits from any thread. The flags are stored before the request, so onMainThread finds them.
void Instance::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details)
{
    const bool latency = details.latencyChanged;
    const bool state = details.programChanged || details.nonParameterStateChanged;
    if (! latency && ! state)
        return;
    if (latency)
        latencyChanged.store (true);
    if (state)
        stateChanged.store (true);
    if (host.request_callback != nullptr)
        host.request_callback (&host);
}

//==============================================================================
uint32_t Instance::latency() const
{
    // A negative latency would turn into a huge unsigned number, so it counts as 0.
    return processor != nullptr ? (uint32_t) juce::jmax (0, processor->getLatencySamples()) : 0;
}

uint32_t Instance::tail() const
{
    if (processor == nullptr)
        return 0;
    const auto samples = processor->getTailLengthSeconds() * sampleRate.load (std::memory_order_relaxed);
    // The negated test also sends NaN to 0.
    if (! (samples > 0.0))
        return 0;
    // 2.5 s at 48000 Hz is 120000 samples. An endless tail is infinite here and becomes INT32_MAX,
    // which CLAP reads as infinite.
    return samples >= (double) INT32_MAX ? (uint32_t) INT32_MAX : (uint32_t) std::lround (samples);
}

bool Instance::save (const clap_ostream_t& stream)
{
    if (processor == nullptr)
        return false;
    // The whole state is gathered in memory before the first byte goes to the stream.
    juce::MemoryBlock state;
    processor->getStateInformation (state);
    return writeState (stream, state);
}

bool Instance::load (const clap_istream_t& stream)
{
    juce::MemoryBlock state;
    // Only a whole state reaches the processor.
    if (processor == nullptr || ! readState (stream, state) || state.getSize() > (size_t) INT_MAX)
        return false;
    // The cast to int holds because larger states were turned away above.
    processor->setStateInformation (state.getData(), (int) state.getSize());
    return true;
}

//==============================================================================
bool Instance::guiSupported (const char* api, bool isFloating) const
{
    // Without a host-driven message loop the editor would never paint.
    return is (api, CLAP_WINDOW_API_X11) && ! isFloating && processor != nullptr && processor->hasEditor()
        && eventLoop != nullptr && eventLoop->isDriven();
}

bool Instance::createGui (const char* api, bool isFloating)
{
    // One editor at a time: the host has to destroy the current one before it can create another.
    // Support is checked again in case the host did not ask first.
    if (editor != nullptr || ! guiSupported (api, isFloating))
        return false;
    editor = EmbeddedEditor::create (*processor, host);
    return editor != nullptr;
}

//==============================================================================
const clap_plugin_audio_ports_t Instance::audioPorts {
    [] (const clap_plugin_t*, bool isInput) -> uint32_t { return isInput ? 0 : 1; },
    [] (const clap_plugin_t*, uint32_t index, bool isInput, clap_audio_port_info_t* info)
    {
        if (isInput || index != 0 || info == nullptr)
            return false;
        info->id = 0;
        copyName (info->name, "Output");
        info->flags = CLAP_AUDIO_PORT_IS_MAIN;
        // Fixed at stereo whatever the processor has; process evens out any difference in channel
        // count.
        info->channel_count = 2;
        info->port_type = CLAP_PORT_STEREO;
        // There is no input port whose buffer the output could share.
        info->in_place_pair = CLAP_INVALID_ID;
        return true;
    }
};

const clap_plugin_note_ports_t Instance::notePorts {
    [] (const clap_plugin_t*, bool isInput) -> uint32_t { return isInput ? 1 : 0; },
    [] (const clap_plugin_t*, uint32_t index, bool isInput, clap_note_port_info_t* info)
    {
        if (! isInput || index != 0 || info == nullptr)
            return false;
        info->id = 0;
        // Notes may arrive in either form, but MIDI is preferred because the processor is fed a
        // MidiBuffer.
        info->supported_dialects = CLAP_NOTE_DIALECT_CLAP | CLAP_NOTE_DIALECT_MIDI;
        info->preferred_dialect = CLAP_NOTE_DIALECT_MIDI;
        copyName (info->name, "MIDI In");
        return true;
    }
};

const clap_plugin_latency_t Instance::latencyExtension {
    [] (const clap_plugin_t* p) { return of (p).latency(); }
};

const clap_plugin_tail_t Instance::tailExtension {
    [] (const clap_plugin_t* p) { return of (p).tail(); }
};

const clap_plugin_state_t Instance::stateExtension {
    [] (const clap_plugin_t* p, const clap_ostream_t* s) { return s != nullptr && of (p).save (*s); },
    [] (const clap_plugin_t* p, const clap_istream_t* s) { return s != nullptr && of (p).load (*s); }
};

// The editor exists only between create and destroy. The calls that need it test for it and answer
// false without it, so a host calling out of order does no harm.
const clap_plugin_gui_t Instance::guiExtension {
    // is_api_supported
    [] (const clap_plugin_t* p, const char* api, bool isFloating) { return of (p).guiSupported (api, isFloating); },
    // get_preferred_api
    [] (const clap_plugin_t*, const char** api, bool* isFloating)
    {
        if (api == nullptr || isFloating == nullptr)
            return false;
        *api = CLAP_WINDOW_API_X11;
        *isFloating = false;
        return true;
    },
    // create
    [] (const clap_plugin_t* p, const char* api, bool isFloating) { return of (p).createGui (api, isFloating); },
    // destroy
    [] (const clap_plugin_t* p) { of (p).editor.reset(); },
    // set_scale
    [] (const clap_plugin_t* p, double scale) { auto& e = of (p).editor; return e != nullptr && e->setScale (scale); },
    // get_size
    [] (const clap_plugin_t* p, uint32_t* width, uint32_t* height)
    {
        auto& e = of (p).editor;
        if (e == nullptr || width == nullptr || height == nullptr)
            return false;
        e->getSize (*width, *height);
        return true;
    },
    // can_resize
    [] (const clap_plugin_t* p) { auto& e = of (p).editor; return e != nullptr && e->canResize(); },
    // get_resize_hints
    [] (const clap_plugin_t* p, clap_gui_resize_hints_t* hints)
    {
        auto& e = of (p).editor;
        return e != nullptr && hints != nullptr && e->getResizeHints (*hints);
    },
    // adjust_size
    [] (const clap_plugin_t* p, uint32_t* width, uint32_t* height)
    {
        auto& e = of (p).editor;
        return e != nullptr && width != nullptr && height != nullptr && e->adjustSize (*width, *height);
    },
    // set_size
    [] (const clap_plugin_t* p, uint32_t width, uint32_t height) { auto& e = of (p).editor; return e != nullptr && e->setSize (width, height); },
    // set_parent
    [] (const clap_plugin_t* p, const clap_window_t* window)
    {
        // The window handle sits in a union, so x11 may be read only once api has named X11.
        auto& e = of (p).editor;
        return e != nullptr && window != nullptr && is (window->api, CLAP_WINDOW_API_X11) && e->setParent (window->x11);
    },
    // set_transient: only for floating windows, which we do not make
    [] (const clap_plugin_t*, const clap_window_t*) { return false; },
    // suggest_title
    [] (const clap_plugin_t*, const char*) {},
    // show
    [] (const clap_plugin_t* p)
    {
        auto& e = of (p).editor;
        if (e != nullptr)
            e->setVisible (true);
        return e != nullptr;
    },
    // hide
    [] (const clap_plugin_t* p)
    {
        auto& e = of (p).editor;
        if (e != nullptr)
            e->setVisible (false);
        return e != nullptr;
    }
};

const clap_plugin_timer_support_t Instance::timerExtension {
    [] (const clap_plugin_t* p, clap_id id)
    {
        // The loop is made in init, so a call before that is ignored.
        if (auto& loop = of (p).eventLoop)
            loop->onTimer (id);
    }
};

const clap_plugin_posix_fd_support_t Instance::fdExtension {
    [] (const clap_plugin_t* p, int fd, clap_posix_fd_flags_t)
    {
        // The flags go unused because fds are registered for reading only.
        if (auto& loop = of (p).eventLoop)
            loop->onFd (fd);
    }
};

const void* Instance::getExtension (const clap_plugin_t* p, const char* id)
{
    if (is (id, CLAP_EXT_AUDIO_PORTS)) return &audioPorts;
    if (is (id, CLAP_EXT_NOTE_PORTS)) return &notePorts;
    if (is (id, CLAP_EXT_LATENCY)) return &latencyExtension;
    if (is (id, CLAP_EXT_TAIL)) return &tailExtension;
    if (is (id, CLAP_EXT_STATE)) return &stateExtension;
    if (is (id, CLAP_EXT_TIMER_SUPPORT)) return &timerExtension;
    if (is (id, CLAP_EXT_POSIX_FD_SUPPORT)) return &fdExtension;
    // Offered only if an editor could really be opened, which needs the processor and a driven
    // event loop; before init the answer is therefore nullptr. The other tables are handed out
    // regardless of state.
    if (is (id, CLAP_EXT_GUI) && of (p).guiSupported (CLAP_WINDOW_API_X11, false)) return &guiExtension;
    return nullptr;
}
} // namespace korvel::clap
