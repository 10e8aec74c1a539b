#include "Hosted.h"

#include "EditorCloser.h"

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
    for (auto* format : manager.getFormats())
        if (format->fileMightContainThisPluginType (file.getFullPathName()))
            format->findAllTypesForFile (found, file.getFullPathName());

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
