// The module's one exported symbol, clap_entry, and the factory behind it.

#include "Abi.h"
#include "Instance.h"
#include "JuceUse.h"

#include <cstring>
#include <mutex>

namespace
{
using korvel::clap::Instance;
using korvel::clap::JuceUse;

const char* const features[] = { CLAP_PLUGIN_FEATURE_INSTRUMENT, CLAP_PLUGIN_FEATURE_SYNTHESIZER, CLAP_PLUGIN_FEATURE_STEREO, nullptr };

const clap_plugin_descriptor_t descriptor {
    CLAP_VERSION_INIT,
    KORVEL_PLUGIN_ID,
    "Korvel",
    "Mirel",
    KORVEL_MAKER_URL,
    "",
    "",
    KORVEL_VERSION,
    "Groove box",
    features,
};

const clap_plugin_factory_t factory {
    [] (const clap_plugin_factory_t*) -> uint32_t { return 1; },
    [] (const clap_plugin_factory_t*, uint32_t index) { return index == 0 ? &descriptor : nullptr; },
    [] (const clap_plugin_factory_t*, const clap_host_t* host, const char* id) -> const clap_plugin_t*
    {
        if (host == nullptr || id == nullptr || std::strcmp (id, descriptor.id) != 0 || ! clap_version_is_compatible (host->clap_version))
            return nullptr;
        return (new Instance (*host, descriptor))->plugin();
    },
};

// init and deinit come in balanced pairs, maybe from several threads. The entry's
// hold on JUCE is never a static object: it must not outlive JUCE at unload.
std::mutex entryLock;
int entryInits = 0;
JuceUse* entryJuce = nullptr;

bool init (const char*)
{
    const std::lock_guard<std::mutex> lock (entryLock);
    if (entryInits++ == 0)
        entryJuce = new JuceUse();
    return true;
}

void deinit()
{
    const std::lock_guard<std::mutex> lock (entryLock);
    if (entryInits > 0 && --entryInits == 0)
    {
        delete entryJuce;
        entryJuce = nullptr;
    }
}

const void* getFactory (const char* id)
{
    return id != nullptr && std::strcmp (id, CLAP_PLUGIN_FACTORY_ID) == 0 ? &factory : nullptr;
}
} // namespace

extern "C" __attribute__ ((visibility ("default"))) const clap_plugin_entry_t clap_entry {
    CLAP_VERSION_INIT,
    init,
    deinit,
    getFactory,
};
