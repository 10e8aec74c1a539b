/*
 * Hosts a plug-in through lilv: the constructor looks it up in the shared world, sorts its ports
 * by kind, instantiates it, connects the ports to memory owned by Impl and activates it. run then
 * points the audio ports at the caller's buffers, rewrites the atom headers and processes one
 * block. The plug-in holds raw pointers into Impl, so ports must keep its size once connected. A
 * failed constructor leaves instance null, which ok, run and the destructor test for.
 */
#include "Lv2Runner.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace korvel::bench
{
namespace
{
// Every runner shares one world: loading all bundles is the slow part.
LilvWorld* sharedWorld()
{
    // Initialised on the first call and reused after that; plug-in handles taken from it belong to
    // the world, not to a runner.
    static LilvWorld* world = []
    {
        auto* w = lilv_world_new();
        lilv_world_load_all (w);
        return w;
    }();
    return world;
}

// Bytes per atom port, header included. With the 16-byte LV2_Atom_Sequence as element type the
// constructor allocates 8192 / 16 = 512 elements.
constexpr size_t kAtomCapacity = 8192;
} // namespace

struct Lv2Runner::Impl
{
    enum class Kind { audioIn, audioOut, controlIn, controlOut, atomIn, atomOut, other };

    struct Port
    {
        Kind kind = Kind::other;
        std::string symbol;
        float value = 0.0f;
        std::vector<float> scratch;                    // audio ports left unconnected by run
        std::vector<LV2_Atom_Sequence> atom;           // 8-byte aligned atom buffer
    };

    // Hands out a URID as index + 1, since 0 is reserved for no URID. Known strings get their old
    // number back by linear search; new ones are appended, so entries must not be removed or
    // reordered. In the constructor LV2_ATOM__Int is mapped first and gets 1, the maximum block
    // length key 2.
    static LV2_URID map (LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& uris = static_cast<Impl*> (handle)->uris;
        for (size_t i = 0; i < uris.size(); ++i)
            if (uris[i] == uri)
                return (LV2_URID) (i + 1);
        uris.emplace_back (uri);
        return (LV2_URID) uris.size();
    }

    // Reverses map: URID 1 reads uris[0]; 0 and numbers past the end give nullptr.
    static const char* unmap (LV2_URID_Unmap_Handle handle, LV2_URID urid)
    {
        auto& uris = static_cast<Impl*> (handle)->uris;
        return urid >= 1 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr;
    }

    // Work is never run: the benchmarks change no state that needs it.
    static LV2_Worker_Status schedule (LV2_Worker_Schedule_Handle handle, uint32_t, const void*)
    {
        ++static_cast<Impl*> (handle)->droppedWork;
        return LV2_WORKER_SUCCESS;
    }

    // Needs maxBlock set beforehand. The option entries store addresses, so the values are first
    // copied to members of the exact type and size announced: int32_t for the lengths, float for
    // the rate.
    void makeOptions (double sampleRate)
    {
        blockLength = maxBlock;
        rate = (float) sampleRate;
        const LV2_URID intType = map (this, LV2_ATOM__Int);
        options[0] = { LV2_OPTIONS_INSTANCE, 0, map (this, LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), intType, &blockLength };
        options[1] = { LV2_OPTIONS_INSTANCE, 0, map (this, LV2_BUF_SIZE__nominalBlockLength), sizeof (int32_t), intType, &blockLength };
        options[2] = { LV2_OPTIONS_INSTANCE, 0, map (this, LV2_PARAMETERS__sampleRate), sizeof (float), map (this, LV2_ATOM__Float), &rate };
        options[3] = { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr };
    }

    std::string error;
    std::vector<std::string> uris;
    int32_t blockLength = 0;
    float rate = 0.0f;
    LV2_Options_Option options[4] {};
    int droppedWork = 0;
    LV2_URID_Map mapFeature { this, map };
    LV2_URID_Unmap unmapFeature { this, unmap };
    LV2_Worker_Schedule scheduleFeature { this, schedule };
    LV2_Feature mapF { LV2_URID__map, &mapFeature };
    LV2_Feature unmapF { LV2_URID__unmap, &unmapFeature };
    LV2_Feature optionsF { LV2_OPTIONS__options, options };
    LV2_Feature scheduleF { LV2_WORKER__schedule, &scheduleFeature };
    LV2_Feature boundedF { LV2_BUF_SIZE__boundedBlockLength, nullptr }; // run never exceeds maxBlock
    const LV2_Feature* features[6] { &mapF, &unmapF, &optionsF, &scheduleF, &boundedF, nullptr };

    LilvInstance* instance = nullptr;
    std::vector<Port> ports;
    // Indices into ports, in port order: entry k is the port that serves channel k of the buffers
    // given to run.
    std::vector<int> audioIns, audioOuts;
    int maxBlock = 0;
    LV2_URID sequenceType = 0, chunkType = 0;
};

Lv2Runner::Lv2Runner (const std::string& uri, double sampleRate, int maxBlock)
    : impl (std::make_unique<Impl>())
{
    impl->maxBlock = maxBlock;
    impl->makeOptions (sampleRate);
    impl->sequenceType = Impl::map (impl.get(), LV2_ATOM__Sequence);
    impl->chunkType = Impl::map (impl.get(), LV2_ATOM__Chunk);
    auto* world = sharedWorld();
    auto* uriNode = lilv_new_uri (world, uri.c_str());
    const auto* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uriNode);
    lilv_node_free (uriNode);
    if (plugin == nullptr)
    {
        impl->error = uri + " is not installed";
        return;
    }

    auto* audioClass = lilv_new_uri (world, LV2_CORE__AudioPort);
    auto* controlClass = lilv_new_uri (world, LV2_CORE__ControlPort);
    auto* inputClass = lilv_new_uri (world, LV2_CORE__InputPort);
    auto* atomClass = lilv_new_uri (world, LV2_ATOM__AtomPort);

    const uint32_t numPorts = lilv_plugin_get_num_ports (plugin);
    std::vector<float> defaults (numPorts, 0.0f);
    // Fills in one default per port; a port without one comes back as NaN, which is turned into 0
    // for controls below.
    lilv_plugin_get_port_ranges_float (plugin, nullptr, nullptr, defaults.data());
    impl->ports.resize (numPorts);
    for (uint32_t i = 0; i < numPorts; ++i)
    {
        const auto* port = lilv_plugin_get_port_by_index (plugin, i);
        auto& p = impl->ports[i];
        p.symbol = lilv_node_as_string (lilv_port_get_symbol (plugin, port));
        const bool input = lilv_port_is_a (plugin, port, inputClass);
        if (lilv_port_is_a (plugin, port, audioClass))
        {
            p.kind = input ? Impl::Kind::audioIn : Impl::Kind::audioOut;
            (input ? impl->audioIns : impl->audioOuts).push_back ((int) i);
        }
        else if (lilv_port_is_a (plugin, port, controlClass))
        {
            p.kind = input ? Impl::Kind::controlIn : Impl::Kind::controlOut;
            p.value = std::isnan (defaults[i]) ? 0.0f : defaults[i];
        }
        else if (lilv_port_is_a (plugin, port, atomClass))
        {
            p.kind = input ? Impl::Kind::atomIn : Impl::Kind::atomOut;
            p.atom.resize (kAtomCapacity / sizeof (LV2_Atom_Sequence));
        }
        p.scratch.assign ((size_t) maxBlock, 0.0f);
    }
    lilv_node_free (audioClass);
    lilv_node_free (controlClass);
    lilv_node_free (inputClass);
    lilv_node_free (atomClass);

    impl->instance = lilv_plugin_instantiate (plugin, sampleRate, impl->features);
    if (impl->instance == nullptr)
    {
        impl->error = uri + " did not instantiate";
        return;
    }
    // Control and atom ports keep these addresses for good, which is how setControl and the header
    // resets reach the plug-in. Audio ports stay on scratch until run connects them again.
    for (uint32_t i = 0; i < numPorts; ++i)
    {
        auto& p = impl->ports[i];
        if (p.kind == Impl::Kind::controlIn || p.kind == Impl::Kind::controlOut)
            lilv_instance_connect_port (impl->instance, i, &p.value);
        else if (p.kind == Impl::Kind::atomIn || p.kind == Impl::Kind::atomOut)
            lilv_instance_connect_port (impl->instance, i, p.atom.data());
        else
            lilv_instance_connect_port (impl->instance, i, p.scratch.data());
    }
    lilv_instance_activate (impl->instance);
}

Lv2Runner::~Lv2Runner()
{
    // A non-null instance has been activated, as the constructor does so right after connecting
    // the ports; deactivation comes before freeing.
    if (impl->instance != nullptr)
    {
        lilv_instance_deactivate (impl->instance);
        lilv_instance_free (impl->instance);
    }
}

std::string Lv2Runner::uriOfName (const std::string& name)
{
    const auto* plugins = lilv_world_get_all_plugins (sharedWorld());
    LILV_FOREACH (plugins, i, plugins)
    {
        const auto* plugin = lilv_plugins_get (plugins, i);
        auto* pluginName = lilv_plugin_get_name (plugin);
        // Compared before the node is freed, because the name string lives in it. The URI node
        // below belongs to the plug-in, so its text is copied and the node left alone.
        const bool match = pluginName != nullptr && name == lilv_node_as_string (pluginName);
        lilv_node_free (pluginName);
        if (match)
            return lilv_node_as_uri (lilv_plugin_get_uri (plugin));
    }
    return {};
}

bool Lv2Runner::ok() const { return impl->instance != nullptr; }
const std::string& Lv2Runner::error() const { return impl->error; }
int Lv2Runner::numAudioInputs() const { return (int) impl->audioIns.size(); }
int Lv2Runner::numAudioOutputs() const { return (int) impl->audioOuts.size(); }

// Stores the value unclamped in the memory the port is connected to, so the plug-in reads it at
// the next run. Output controls are passed over.
bool Lv2Runner::setControl (const std::string& symbol, float value)
{
    for (auto& p : impl->ports)
        if (p.kind == Impl::Kind::controlIn && p.symbol == symbol)
        {
            p.value = value;
            return true;
        }
    return false;
}

void Lv2Runner::run (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                     int numSamples)
{
    // Returns with outputs untouched, so a caller has to check ok() and the block length itself.
    // The length test also keeps scratch, sized maxBlock, from being overrun.
    if (impl->instance == nullptr || numSamples > impl->maxBlock)
        return;

    for (size_t k = 0; k < impl->audioIns.size(); ++k)
    {
        const int index = impl->audioIns[k];
        auto& p = impl->ports[(size_t) index];
        // With two audio inputs and numInputs 1, port k = 0 reads inputs[0] and k = 1 its own
        // zeroed scratch.
        if ((int) k < numInputs)
            lilv_instance_connect_port (impl->instance, (uint32_t) index, const_cast<float*> (inputs[k]));
        else
        {
            std::fill (p.scratch.begin(), p.scratch.end(), 0.0f);
            lilv_instance_connect_port (impl->instance, (uint32_t) index, p.scratch.data());
        }
    }
    for (size_t k = 0; k < impl->audioOuts.size(); ++k)
    {
        const int index = impl->audioOuts[k];
        lilv_instance_connect_port (impl->instance, (uint32_t) index,
                                    (int) k < numOutputs ? outputs[k] : impl->ports[(size_t) index].scratch.data());
    }

    for (auto& p : impl->ports)
    {
        if (p.kind == Impl::Kind::atomIn)
        {
            auto* seq = p.atom.data();
            // The size leaves out the 8-byte atom header, so an empty sequence counts just its
            // 8-byte body.
            seq->atom.size = sizeof (LV2_Atom_Sequence_Body);
            seq->atom.type = impl->sequenceType;
            seq->body.unit = 0;
            seq->body.pad = 0;
        }
        else if (p.kind == Impl::Kind::atomOut)
        {
            auto* seq = p.atom.data();
            // An output port announces its capacity here: 8192 - 8 = 8184 bytes after the header,
            // typed as a chunk. A plug-in that writes a sequence replaces both fields, so they are
            // set again before each block.
            seq->atom.size = (uint32_t) (kAtomCapacity - sizeof (LV2_Atom));
            seq->atom.type = impl->chunkType;
        }
    }
    lilv_instance_run (impl->instance, (uint32_t) numSamples);
}
} // namespace korvel::bench
