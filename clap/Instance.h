#pragma once

#include "Abi.h"
#include "EmbeddedEditor.h"
#include "HostEventLoop.h"
#include "HostPlayHead.h"
#include "JuceUse.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace korvel::clap
{
/** One plug-in instance: a clap_plugin that drives a juce::AudioProcessor the
    way JUCE's own wrappers do. The host owns it through the clap_plugin and
    ends it with destroy. */
class Instance : private juce::AudioProcessorListener
{
public:
    Instance (const clap_host_t& host, const clap_plugin_descriptor_t& descriptor);

    const clap_plugin_t* plugin() const noexcept { return &clapPlugin; }

private:
    ~Instance() override;

    static Instance& of (const clap_plugin_t* plugin) { return *static_cast<Instance*> (plugin->plugin_data); }
    static const void* getExtension (const clap_plugin_t*, const char* id);

    bool init();
    bool activate (double sampleRate, uint32_t maxFrames);
    void deactivate();
    clap_process_status process (const clap_process_t& process);
    void onMainThread();

    uint32_t latency() const;
    uint32_t tail() const;
    bool save (const clap_ostream_t& stream);
    bool load (const clap_istream_t& stream);

    bool guiSupported (const char* api, bool isFloating) const;
    bool createGui (const char* api, bool isFloating);

    // May come from any thread; the host hears of it on its main thread.
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

    static const clap_plugin_audio_ports_t audioPorts;
    static const clap_plugin_note_ports_t notePorts;
    static const clap_plugin_latency_t latencyExtension;
    static const clap_plugin_tail_t tailExtension;
    static const clap_plugin_state_t stateExtension;
    static const clap_plugin_gui_t guiExtension;
    static const clap_plugin_timer_support_t timerExtension;
    static const clap_plugin_posix_fd_support_t fdExtension;

    const clap_host_t& host;
    clap_plugin_t clapPlugin;
    const clap_host_latency_t* hostLatency = nullptr;
    const clap_host_state_t* hostState = nullptr;

    // Declared in the order they are made; destroy takes them down in reverse.
    std::optional<JuceUse> juceHold;
    std::unique_ptr<HostEventLoop> eventLoop;
    std::unique_ptr<juce::AudioProcessor> processor;
    std::unique_ptr<EmbeddedEditor> editor;

    HostPlayHead playHead;
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> spareChannels; // for channels the host does not give
    std::vector<float*> channels;
    uint32_t maxFrames = 0;
    std::atomic<double> sampleRate { 0.0 };
    std::atomic<bool> active { false };
    int reportedLatency = 0; // as the host last heard it, at init or activation
    std::atomic<bool> latencyChanged { false }, stateChanged { false };
};
} // namespace korvel::clap
