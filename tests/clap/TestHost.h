#pragma once

// A small CLAP host for the tests: loads a module with dlopen, gives each
// instance its own host with timers, fds and the other host extensions, and
// records what the plug-in asks of it. Knows the plug-in only through the ABI.

#include "clap/Abi.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace korvel::clap::test
{
/** A dlopen'ed module and its entry, initialised for the object's lifetime. */
class Module
{
public:
    explicit Module (const std::string& path);
    ~Module();

    bool loaded() const { return entry != nullptr && factory != nullptr; }
    const std::string& error() const { return failure; }

    void* handle = nullptr;
    const clap_plugin_entry_t* entry = nullptr;
    const clap_plugin_factory_t* factory = nullptr;

private:
    std::string failure;
};

/** Which host extensions a Host offers. */
struct HostFeatures
{
    bool timers = true;
    bool fds = true;
};

/** One instance's host. Main-thread calls are recorded for the tests to check. */
class Host
{
public:
    explicit Host (HostFeatures features = {});

    const clap_host_t* clap() const { return &host; }

    /** Runs the host's main loop for a while: ready fds, due timers and
        requested main-thread callbacks go to plugin. */
    void pump (const clap_plugin_t* plugin, std::chrono::milliseconds duration);

    HostFeatures features;
    std::map<clap_id, uint32_t> timers;      // id -> period in ms
    std::map<int, clap_posix_fd_flags_t> fds; // registered fds
    std::atomic<bool> callbackRequested { false };
    std::atomic<int> restartRequests { 0 };
    int latencyChanges = 0;
    int timerFirings = 0;
    int fdFirings = 0;
    std::vector<std::pair<uint32_t, uint32_t>> resizeRequests;

private:
    static Host& of (const clap_host_t* h) { return *static_cast<Host*> (h->host_data); }
    /** The host of a main-thread-only call; a call from elsewhere fails the test. */
    static Host& onMain (const clap_host_t* h, const char* call);
    static const void* getExtension (const clap_host_t*, const char* id);

    clap_host_t host;
    clap_id nextTimer = 1;
    const std::thread::id mainThread = std::this_thread::get_id();
};

/** A plug-in instance made and initialised through the factory; destroyed with the object. */
struct Plugin
{
    Plugin (const Module& module, Host& host);
    ~Plugin();

    template <typename Extension>
    const Extension* extension (const char* id) const
    {
        return static_cast<const Extension*> (plugin->get_extension (plugin, id));
    }

    const clap_plugin_t* plugin = nullptr;
    bool initialised = false;
};

/** Input events for one process call, in time order. */
class EventList
{
public:
    EventList();
    EventList (const EventList&) = delete;
    EventList& operator= (const EventList&) = delete;

    void noteOn (uint32_t time, int16_t channel, int16_t key, double velocity);
    void noteOff (uint32_t time, int16_t channel, int16_t key, double velocity);
    void midi (uint32_t time, uint8_t status, uint8_t data1, uint8_t data2);

    const clap_input_events_t* clap() const { return &list; }

private:
    void add (const void* event, size_t size);

    std::vector<std::vector<unsigned char>> events;
    clap_input_events_t list;
};

/** A stereo output and everything else a process call needs. */
struct Block
{
    explicit Block (uint32_t frames);
    Block (const Block&) = delete;
    Block& operator= (const Block&) = delete;

    /** Runs one process call; the outputs are filled with a marker first. */
    clap_process_status run (const clap_plugin_t* plugin, const EventList& events = {},
                             const clap_event_transport_t* transport = nullptr);

    bool allFinite() const;

    uint32_t frames;
    std::vector<float> left, right;
    float* channels[2];
    clap_audio_buffer_t output {};
    clap_output_events_t outEvents {};
    int64_t steadyTime = 0;
};

/** A host stream that moves at most chunk bytes a call and can fail. */
struct OutStream
{
    OutStream (size_t chunk = SIZE_MAX, std::optional<size_t> failAt = std::nullopt, bool stall = false);
    const clap_ostream_t* clap() const { return &stream; }

    std::vector<char> bytes;
    size_t chunk;
    std::optional<size_t> failAt; // a write that reaches this many bytes returns -1
    bool stall;                   // every write returns 0

private:
    clap_ostream_t stream;
};

struct InStream
{
    InStream (std::vector<char> data, size_t chunk = SIZE_MAX, std::optional<size_t> failAt = std::nullopt);
    const clap_istream_t* clap() const { return &stream; }

    std::vector<char> bytes;
    size_t position = 0;
    size_t chunk;
    std::optional<size_t> failAt; // a read that reaches this offset returns -1

private:
    clap_istream_t stream;
};

/** Holds stderr in a file while it lives. A debug JUCE reports failed
    assertions there, and a test checks it saw none. */
class StderrCapture
{
public:
    StderrCapture();
    ~StderrCapture();
    /** Ends the capture (once): what was written, also passed on to stderr. */
    std::string finish();

private:
    int saved = -1;
    std::FILE* file = nullptr;
    std::string text;
};

/** The base of every test here: fails a test in which JUCE asserted. */
struct ClapTest : testing::Test
{
    void TearDown() override;
    StderrCapture capture;
};

/** The plug-in's saved state, or nothing when save failed. */
std::optional<std::vector<char>> saveState (const clap_plugin_t* plugin);

/** The module paths the build passes in. */
std::string korvelPath();
std::string probePath();
} // namespace korvel::clap::test
