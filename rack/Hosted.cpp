#include "Hosted.h"

#include "EditorCloser.h"

#include <lilv/lilv.h>

namespace korvel::rack
{
namespace
{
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
        static Formats f;
        return f;
    }

    /** The URIs of the plug-ins an LV2 bundle folder declares. */
    juce::StringArray lv2PluginUris (const juce::File& bundle)
    {
        juce::StringArray uris;
        auto* world = lilv_world_new();
        const auto bundleUri = juce::URL (bundle).toString (false) + "/";
        auto* bundleNode = lilv_new_uri (world, bundleUri.toRawUTF8());
        lilv_world_load_bundle (world, bundleNode);
        const auto* plugins = lilv_world_get_all_plugins (world);
        LILV_FOREACH (plugins, i, plugins)
        {
            const auto* plugin = lilv_plugins_get (plugins, i);
            if (lilv_node_equals (lilv_plugin_get_bundle_uri (plugin), bundleNode))
                uris.add (lilv_node_as_uri (lilv_plugin_get_uri (plugin)));
        }
        lilv_node_free (bundleNode);
        lilv_world_free (world);
        return uris;
    }

    /** Every plug-in a VST3 file or bundle, or an LV2 bundle folder, holds. */
    void findTypes (const juce::File& file, juce::OwnedArray<juce::PluginDescription>& found)
    {
        auto& manager = formats().manager;
        if (file.isDirectory() && file.hasFileExtension ("lv2"))
        {
            auto* lv2 = manager.getFormat (1);
            lv2->searchPathsForPlugins (juce::FileSearchPath (file.getParentDirectory().getFullPathName()), false, false);
            for (const auto& uri : lv2PluginUris (file))
                lv2->findAllTypesForFile (found, uri);
            return;
        }
        auto* vst3 = manager.getFormat (0);
        if (vst3->fileMightContainThisPluginType (file.getFullPathName()))
            vst3->findAllTypesForFile (found, file.getFullPathName());
    }
} // namespace

Hosted::Hosted (std::unique_ptr<juce::AudioPluginInstance> inst, juce::File f, juce::String n)
    : instance (std::move (inst)), file (std::move (f)), name (std::move (n))
{
}

Hosted::~Hosted()
{
    if (instance != nullptr)
        EditorCloser::closeAllEditorsOf (instance.get());
}

void Hosted::prepare (double sampleRate, int blockSize)
{
    if (instance == nullptr)
        return;
    const int channels = juce::jmax (2, instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());
    scratch.setSize (channels, juce::jmax (1, blockSize));
    instance->setRateAndBufferSizeDetails (sampleRate, blockSize);
    instance->prepareToPlay (sampleRate, blockSize);
}

void Hosted::play (float* left, float* right, int numSamples, juce::MidiBuffer& midiIn)
{
    if (instance == nullptr || numSamples < 1 || numSamples > scratch.getNumSamples())
        return;
    const int inputs = instance->getTotalNumInputChannels();
    scratch.clear (0, numSamples);
    if (inputs > 0)
        scratch.copyFrom (0, 0, left, numSamples);
    if (inputs > 1)
        scratch.copyFrom (1, 0, right, numSamples);
    juce::AudioBuffer<float> view (scratch.getArrayOfWritePointers(), scratch.getNumChannels(), numSamples);
    instance->processBlock (view, midiIn);
    juce::FloatVectorOperations::copy (left, view.getReadPointer (0), numSamples);
    juce::FloatVectorOperations::copy (right, view.getReadPointer (view.getNumChannels() > 1 ? 1 : 0), numSamples);
}

juce::File normalisePluginFile (const juce::File& file)
{
    for (auto f = file; f.getFullPathName().isNotEmpty() && f != f.getParentDirectory(); f = f.getParentDirectory())
        if (f.hasFileExtension ("vst3") && f.isDirectory())
            return f;
    return file;
}

void loadPlugin (const Source& source, double sampleRate, int blockSize, bool instrument, LoadDone done)
{
    if (source.tessel.isNotEmpty())
    {
        done (nullptr, source.tessel.fromLastOccurrenceOf (".", false, false) + " is not available.");
        return;
    }

    const auto file = normalisePluginFile (source.file);
    if (file.getFullPathName().isEmpty() || ! file.exists())
    {
        done (nullptr, "The plugin file was not found.");
        return;
    }

    auto& manager = formats().manager;
    juce::OwnedArray<juce::PluginDescription> found;
    findTypes (file, found);

    const juce::PluginDescription* chosen = nullptr;
    for (auto* d : found)
        if (d->isInstrument == instrument)
        {
            chosen = d;
            break;
        }

    if (chosen == nullptr)
    {
        done (nullptr, found.isEmpty() ? juce::String ("No plugin was found in this file.")
                                       : juce::String (instrument ? "This plugin is not an instrument." : "This plugin is not an effect."));
        return;
    }

    const auto description = *chosen;
    manager.createPluginInstanceAsync (description, sampleRate, blockSize,
        [description, file, sampleRate, blockSize, done = std::move (done)] (std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& error)
        {
            if (instance == nullptr)
            {
                done (nullptr, error.isNotEmpty() ? error : juce::String ("The plugin didn't load."));
                return;
            }
            auto hosted = std::make_unique<Hosted> (std::move (instance), file, description.name);
            hosted->prepare (sampleRate, blockSize);
            done (std::move (hosted), {});
        });
}
} // namespace korvel::rack
