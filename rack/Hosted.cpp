#include "Hosted.h"

#include "EditorCloser.h"

#include <lilv/lilv.h>

namespace korvel::rack
{
namespace
{
    // VST3 first, then LV2; a set stores only the file, so this order (and with it the
    // order of the found types) must stay fixed to restore the same choice.
    struct Formats
    {
        Formats()
        {
            manager.addFormat (new juce::VST3PluginFormat());
            manager.addFormat (new juce::LV2PluginFormat());
        }

        juce::AudioPluginFormatManager manager;
    };

    Formats& formats()
    {
        static Formats made;
        return made;
    }

    bool isLv2Bundle (const juce::File& folder)
    {
        return folder.isDirectory() && folder.getChildFile ("manifest.ttl").existsAsFile();
    }

    bool isVst3Bundle (const juce::File& folder)
    {
        return folder.isDirectory() && folder.hasFileExtension ("vst3") && folder.getChildFile ("Contents").isDirectory();
    }

    /** The URIs of the plug-ins whose bundle is folder, in lilv's order. JUCE's LV2 format
        knows plug-ins only by URI, so a private world loads just this bundle to find them. */
    juce::StringArray lv2PluginUris (const juce::File& folder)
    {
        juce::StringArray uris;
        auto* world = lilv_world_new();
        if (world == nullptr)
            return uris;
        juce::String bundleUri;
        if (auto* path = lilv_new_file_uri (world, nullptr, folder.getFullPathName().toRawUTF8()))
        {
            bundleUri = juce::String::fromUTF8 (lilv_node_as_uri (path)) + "/"; // lilv's bundle URIs end in "/"
            lilv_node_free (path);
        }
        if (auto* bundle = bundleUri.isEmpty() ? nullptr : lilv_new_uri (world, bundleUri.toRawUTF8()))
        {
            lilv_world_load_bundle (world, bundle);
            const auto* plugins = lilv_world_get_all_plugins (world);
            LILV_FOREACH (plugins, i, plugins)
            {
                const auto* plugin = lilv_plugins_get (plugins, i);
                if (lilv_node_equals (lilv_plugin_get_bundle_uri (plugin), bundle))
                    uris.add (juce::String::fromUTF8 (lilv_node_as_uri (lilv_plugin_get_uri (plugin))));
            }
            lilv_node_free (bundle);
        }
        lilv_world_free (world);
        return uris;
    }

    void findLv2Types (juce::AudioPluginFormat& lv2, const juce::File& folder, juce::OwnedArray<juce::PluginDescription>& found)
    {
        bool searched = false;
        for (const auto& uri : lv2PluginUris (folder))
        {
            const int before = found.size();
            lv2.findAllTypesForFile (found, uri);
            if (found.size() == before && ! searched)
            {
                // A bundle outside the format's search paths, or installed after it was
                // made: let its world load the bundle's folder, then ask again.
                searched = true;
                lv2.searchPathsForPlugins (juce::FileSearchPath (folder.getParentDirectory().getFullPathName()), false, false);
                lv2.findAllTypesForFile (found, uri);
            }
        }
    }

    /** Every plug-in type the formats find in file, VST3's first. */
    void findTypes (const juce::File& file, juce::OwnedArray<juce::PluginDescription>& found)
    {
        auto& manager = formats().manager;
        const auto path = file.getFullPathName();
        for (int i = 0; i < manager.getNumFormats(); ++i)
        {
            auto* format = manager.getFormat (i);
            if (format->fileMightContainThisPluginType (path))
                format->findAllTypesForFile (found, path);
            else if (dynamic_cast<juce::LV2PluginFormat*> (format) != nullptr && isLv2Bundle (file))
                findLv2Types (*format, file, found);
        }
    }
} // namespace

Hosted::Hosted (std::unique_ptr<juce::AudioPluginInstance> inst, juce::File f, juce::String n)
    : instance (std::move (inst)), file (std::move (f)), name (std::move (n))
{
}

Hosted::~Hosted()
{
    if (instance == nullptr)
        return;
    EditorCloser::closeAllEditorsOf (instance.get());
    if (auto* editor = instance->getActiveEditor())
        delete editor;
    instance->releaseResources();
    instance.reset();
}

void Hosted::prepare (double sampleRate, int blockSize)
{
    if (instance == nullptr)
        return;
    const int channels = juce::jmax (2, instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());
    const int samples = juce::jmax (1, blockSize);
    if (scratch.getNumChannels() != channels || scratch.getNumSamples() != samples)
    {
        scratch.setSize (channels, samples);
        scratch.clear();
    }
    // An effect that sends MIDI writes into midi on the audio thread; 16 KiB holds
    // well over a thousand short events, so it never has to grow there.
    midi.ensureSize (16384);
    instance->setRateAndBufferSizeDetails (sampleRate, blockSize);
    instance->prepareToPlay (sampleRate, blockSize);
    warmUp();
}

void Hosted::warmUp()
{
    // JUCE's VST3 and LV2 hosts grow their per-bus channel lists and their event lists in the
    // first blocks they run. One silent block here, with a list of note-offs (harmless to any
    // instrument), leaves them grown before the audio thread plays.
    const auto format = instance->getPluginDescription().pluginFormatName;
    if (format != "VST3" && format != "LV2")
        return;
    juce::MidiBuffer events;
    events.ensureSize (kWarmUpEvents * 9); // JUCE keeps time, size and data: 9 bytes a note-off
    for (int i = 0; i < kWarmUpEvents; ++i)
        events.addEvent (juce::MidiMessage::noteOff (1 + i / 128 % 16, i % 128), 0);
    // The engine's play head belongs to the audio thread; this block runs without one.
    auto* head = instance->getPlayHead();
    instance->setPlayHead (nullptr);
    scratch.clear();
    instance->processBlock (scratch, events);
    scratch.clear();
    instance->setPlayHead (head);
}

void Hosted::play (float* left, float* right, int numSamples, juce::MidiBuffer& midiIn, bool instrument)
{
    if (instance == nullptr)
        return;
    const int n = juce::jlimit (0, scratch.getNumSamples(), numSamples);
    const int channels = scratch.getNumChannels();

    // Refers to the scratch channels: no copy, and no allocation below 32 channels.
    juce::AudioBuffer<float> view (scratch.getArrayOfWritePointers(), channels, n);
    if (instrument)
    {
        for (int ch = 0; ch < channels; ++ch)
            juce::FloatVectorOperations::clear (view.getWritePointer (ch), n);
    }
    else
    {
        juce::FloatVectorOperations::copy (view.getWritePointer (0), left, n);
        juce::FloatVectorOperations::copy (view.getWritePointer (1), right, n);
        for (int ch = 2; ch < channels; ++ch)
            juce::FloatVectorOperations::clear (view.getWritePointer (ch), n);
        // JUCE's hosts hand a plug-in's MIDI output back in this buffer; an effect must
        // not hear its own notes next segment. Clearing keeps the storage.
        midiIn.clear();
    }

    instance->processBlock (view, midiIn);

    if (n > 0)
    {
        juce::FloatVectorOperations::copy (left, view.getReadPointer (0), n);
        const int fromRight = instance->getTotalNumOutputChannels() >= 2 ? 1 : 0;
        juce::FloatVectorOperations::copy (right, view.getReadPointer (fromRight), n);
    }
}

juce::File normalisePluginFile (const juce::File& file)
{
    if (file.isDirectory() && file.hasFileExtension ("vst3"))
        return file;
    // Only a real bundle counts: the default VST3 folder is itself named ".vst3".
    for (auto d = file.getParentDirectory(); d.getFullPathName().isNotEmpty() && d.exists(); d = d.getParentDirectory())
    {
        if (d == d.getParentDirectory())
            break;
        if (isVst3Bundle (d))
            return d;
    }
    return file;
}

void loadPlugin (const Source& source, double sampleRate, int blockSize, bool instrument, LoadDone done)
{
    if (source.tessel.isNotEmpty())
    {
        done (nullptr, "This Tessel has no plugin " + source.tessel.fromLastOccurrenceOf (".", false, false) + ".");
        return;
    }

    const auto file = normalisePluginFile (source.file);
    juce::OwnedArray<juce::PluginDescription> found;
    findTypes (file, found);
    if (found.isEmpty())
    {
        done (nullptr, file.getFileName() + " is not a plugin Korvel can load.");
        return;
    }

    const auto* chosen = found.getFirst();
    for (const auto* type : found)
        if (type->isInstrument == instrument)
        {
            chosen = type;
            break;
        }

    const auto description = *chosen;
    formats().manager.createPluginInstanceAsync (description, sampleRate, blockSize,
        [description, file, sampleRate, blockSize, done = std::move (done)] (std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& error)
        {
            if (instance == nullptr)
            {
                done (nullptr, error.isNotEmpty() ? error : description.name + " did not open.");
                return;
            }
            instance->enableAllBuses(); // a layout the plug-in refuses still loads
            auto hosted = std::make_unique<Hosted> (std::move (instance), file, description.name);
            hosted->prepare (sampleRate, blockSize);
            done (std::move (hosted), {});
        });
}
} // namespace korvel::rack
