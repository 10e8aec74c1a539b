/*
 * Plays the host's side of the CLAP ABI, so that tests can drive a built plug-in without a real
 * host. A module is loaded for its factory, a plug-in is created from that with a host, and blocks
 * then feed it events, transport and output buffers. What the plug-in asks for is noted in the
 * host, and the pump loop serves it on the calling thread. The C callbacks find their object
 * through a stored pointer, so these objects must not move while in use, and a plug-in must go
 * before its host and module.
 */
#include "TestHost.h"

#include <dlfcn.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

namespace korvel::clap::test
{
// Each step runs only if the one before it worked, and a failure leaves its reason in the failure
// string instead of throwing. RTLD_LOCAL keeps the module's symbols from being used to resolve
// libraries loaded later.
Module::Module (const std::string& path)
{
    // RTLD_NOW: a symbol the module needs but does not bring fails here.
    handle = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
    {
        failure = dlerror();
        return;
    }
    entry = static_cast<const clap_plugin_entry_t*> (dlsym (handle, "clap_entry"));
    // The order matters: the pointer is checked before it is read, and init is called only on a
    // compatible version.
    if (entry == nullptr || ! clap_version_is_compatible (entry->clap_version) || ! entry->init (path.c_str()))
    {
        failure = "no usable clap_entry";
        // Cleared so that the destructor does not call deinit without a successful init. The
        // handle is kept, so the library is still closed.
        entry = nullptr;
        return;
    }
    factory = static_cast<const clap_plugin_factory_t*> (entry->get_factory (CLAP_PLUGIN_FACTORY_ID));
    if (factory == nullptr)
        failure = "no plug-in factory";
}

Module::~Module()
{
    // deinit is code inside the library, so it must run before dlclose unmaps it.
    if (entry != nullptr)
        entry->deinit();
    if (handle != nullptr)
        dlclose (handle);
}

//==============================================================================
Host::Host (HostFeatures f) : features (f)
{
    host.clap_version = CLAP_VERSION_INIT;
    // The way back from the C callbacks, which only get the clap_host_t, to this object.
    host.host_data = this;
    host.name = "Korvel test host";
    host.vendor = "Mirel";
    host.url = "";
    host.version = "1";
    host.get_extension = getExtension;
    // CLAP lets a plug-in make these requests from any thread, so they skip the main-thread check
    // and only leave a note for the test or the pump to find.
    host.request_restart = [] (const clap_host_t* h) { ++of (h).restartRequests; };
    host.request_process = [] (const clap_host_t*) {};
    host.request_callback = [] (const clap_host_t* h) { of (h).callbackRequested = true; };
}

const void* Host::getExtension (const clap_host_t* h, const char* id)
{
    // The tables are static because a plug-in may keep the pointers. All hosts share them, and
    // each call finds its own host through its argument.
    static const clap_host_latency_t latency { [] (const clap_host_t* h) { ++onMain (h, "latency changed").latencyChanges; } };
    static const clap_host_state_t state { [] (const clap_host_t* h) { onMain (h, "mark_dirty"); } };
    // A resize request is accepted and stored but not acted on; a test that wants the new size
    // applied must do it itself. Requests to show or hide the window are refused.
    static const clap_host_gui_t gui {
        [] (const clap_host_t*) {},
        [] (const clap_host_t* h, uint32_t w, uint32_t hgt) { of (h).resizeRequests.emplace_back (w, hgt); return true; },
        [] (const clap_host_t*) { return false; },
        [] (const clap_host_t*) { return false; },
        [] (const clap_host_t*, bool) {},
    };
    static const clap_host_timer_support_t timerSupport {
        [] (const clap_host_t* h, uint32_t period, clap_id* id)
        {
            auto& self = onMain (h, "register_timer");
            *id = self.nextTimer++;
            self.timers[*id] = period;
            return true;
        },
        [] (const clap_host_t* h, clap_id id) { return onMain (h, "unregister_timer").timers.erase (id) == 1; },
    };
    // emplace refuses a descriptor that is already registered and keeps its old flags, so a second
    // registration returns false. Unregistering an unknown one returns false as well.
    static const clap_host_posix_fd_support_t fdSupport {
        [] (const clap_host_t* h, int fd, clap_posix_fd_flags_t flags) { return onMain (h, "register_fd").fds.emplace (fd, flags).second; },
        [] (const clap_host_t* h, int fd, clap_posix_fd_flags_t flags)
        {
            auto& fds = onMain (h, "modify_fd").fds;
            const auto it = fds.find (fd);
            // Looks before it writes: for an unknown descriptor the && stops at false, otherwise
            // the comma stores the new flags and yields true.
            return it != fds.end() && (it->second = flags, true);
        },
        [] (const clap_host_t* h, int fd) { return onMain (h, "unregister_fd").fds.erase (fd) == 1; },
    };

    const auto is = [id] (const char* name) { return std::strcmp (id, name) == 0; };
    auto& self = of (h);
    if (is (CLAP_EXT_LATENCY)) return &latency;
    if (is (CLAP_EXT_STATE)) return &state;
    if (is (CLAP_EXT_GUI)) return &gui;
    // With the feature switched off the plug-in gets null, as from a host that lacks the
    // extension, so tests can cover both kinds.
    if (is (CLAP_EXT_TIMER_SUPPORT) && self.features.timers) return &timerSupport;
    if (is (CLAP_EXT_POSIX_FD_SUPPORT) && self.features.fds) return &fdSupport;
    return nullptr;
}

// A call from the wrong thread marks the test as failed, but the host is still returned and the
// call carries on, since a C callback cannot abandon the test.
Host& Host::onMain (const clap_host_t* h, const char* call)
{
    auto& self = of (h);
    if (std::this_thread::get_id() != self.mainThread)
        ADD_FAILURE() << call << " called off the host's main thread";
    return self;
}

// Stands in for a host's event loop for the given time. Each pass serves a requested callback,
// then ready descriptors, then due timers. A plug-in without the matching extension gets no calls
// for it.
void Host::pump (const clap_plugin_t* plugin, std::chrono::milliseconds duration)
{
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + duration;
    const auto* timerExt = static_cast<const clap_plugin_timer_support_t*> (plugin->get_extension (plugin, CLAP_EXT_TIMER_SUPPORT));
    const auto* fdExt = static_cast<const clap_plugin_posix_fd_support_t*> (plugin->get_extension (plugin, CLAP_EXT_POSIX_FD_SUPPORT));
    // Deadlines last for this call only. A timer's first period counts from the pass that first
    // sees it, so one with a period longer than the duration does not fire.
    std::map<clap_id, Clock::time_point> due;

    while (Clock::now() < end)
    {
        // The flag is cleared before the call, so a request made inside on_main_thread stays set
        // and is served on the next pass.
        if (callbackRequested.exchange (false))
            plugin->on_main_thread (plugin);

        // Rebuilt on each pass, because the callbacks may register, change or drop descriptors.
        std::vector<pollfd> polled;
        for (auto [fd, flags] : fds)
            polled.push_back ({ fd, (short) (((flags & CLAP_POSIX_FD_READ) ? POLLIN : 0) | ((flags & CLAP_POSIX_FD_WRITE) ? POLLOUT : 0)), 0 });
        // The 2 ms limit is also what keeps the loop from spinning when there are no descriptors,
        // and it bounds how late a timer is noticed.
        poll (polled.data(), polled.size(), 2);

        // Looks each descriptor up again, because an earlier on_fd in this pass may have
        // unregistered it.
        for (const auto& p : polled)
            if (p.revents != 0 && fds.count (p.fd) == 1 && fdExt != nullptr)
            {
                ++fdFirings;
                clap_posix_fd_flags_t flags = 0;
                if (p.revents & POLLIN) flags |= CLAP_POSIX_FD_READ;
                if (p.revents & POLLOUT) flags |= CLAP_POSIX_FD_WRITE;
                if (p.revents & (POLLERR | POLLHUP)) flags |= CLAP_POSIX_FD_ERROR;
                fdExt->on_fd (plugin, p.fd, flags);
            }

        const auto now = Clock::now();
        // Walks a copy, since on_timer may register or unregister timers and so change the map
        // under the loop.
        for (const auto& [id, period] : std::map<clap_id, uint32_t> (timers))
        {
            // emplace leaves an existing deadline alone. With a period of 50 ms, a timer first
            // seen at 0 gets deadline 50, and fires on the first pass at or after that.
            auto [it, fresh] = due.emplace (id, now + std::chrono::milliseconds (period));
            if (! fresh && now >= it->second && timerExt != nullptr)
            {
                // The next deadline counts from now, not from the missed one, so a late timer
                // fires once instead of catching up in a burst.
                it->second = now + std::chrono::milliseconds (period);
                ++timerFirings;
                timerExt->on_timer (plugin, id);
            }
        }
    }
}

//==============================================================================
Plugin::Plugin (const Module& module, Host& host)
{
    // Takes the factory's first plug-in. The module must have loaded with a factory, since it is
    // used here unchecked.
    const auto* descriptor = module.factory->get_plugin_descriptor (module.factory, 0);
    plugin = module.factory->create_plugin (module.factory, host.clap(), descriptor->id);
    initialised = plugin != nullptr && plugin->init (plugin);
}

Plugin::~Plugin()
{
    // Destroyed even when init failed, as CLAP asks of the host once create_plugin has returned an
    // instance.
    if (plugin != nullptr)
        plugin->destroy (plugin);
}

//==============================================================================
EventList::EventList()
{
    list.ctx = this;
    list.size = [] (const clap_input_events_t* l) { return (uint32_t) static_cast<EventList*> (l->ctx)->events.size(); };
    list.get = [] (const clap_input_events_t* l, uint32_t i)
    {
        auto& events = static_cast<EventList*> (l->ctx)->events;
        // Each event is kept as its own run of bytes, so structs of different sizes share one
        // list; all of them begin with the header. An index past the end gives null.
        return i < events.size() ? reinterpret_cast<const clap_event_header_t*> (events[i].data()) : nullptr;
    };
}

void EventList::add (const void* event, size_t size)
{
    const auto* bytes = static_cast<const unsigned char*> (event);
    events.emplace_back (bytes, bytes + size);
}

// A channel or key of -1 is CLAP's wildcard, and so is the note id set here. Events are kept in
// the order they are added, so callers must add them by rising time, as CLAP requires.
void EventList::noteOn (uint32_t time, int16_t channel, int16_t key, double velocity)
{
    clap_event_note_t e {};
    e.header = { sizeof (e), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_NOTE_ON, 0 };
    e.note_id = -1;
    e.port_index = 0;
    e.channel = channel;
    e.key = key;
    e.velocity = velocity;
    add (&e, sizeof (e));
}

void EventList::noteOff (uint32_t time, int16_t channel, int16_t key, double velocity)
{
    clap_event_note_t e {};
    e.header = { sizeof (e), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_NOTE_OFF, 0 };
    e.note_id = -1;
    e.channel = channel;
    e.key = key;
    e.velocity = velocity;
    add (&e, sizeof (e));
}

// The bytes go in unchecked, so that a test can also send malformed messages, such as one without
// a status byte.
void EventList::midi (uint32_t time, uint8_t status, uint8_t data1, uint8_t data2)
{
    clap_event_midi_t e {};
    e.header = { sizeof (e), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_MIDI, 0 };
    e.data[0] = status;
    e.data[1] = data1;
    e.data[2] = data2;
    add (&e, sizeof (e));
}

//==============================================================================
Block::Block (uint32_t n) : frames (n), left (n), right (n)
{
    // The pointers go straight into the vectors, so these must not be resized after this.
    channels[0] = left.data();
    channels[1] = right.data();
    output.data32 = channels;
    output.channel_count = 2;
    // Output events are accepted and dropped.
    outEvents.try_push = [] (const clap_output_events_t*, const clap_event_header_t*) { return true; };
}

clap_process_status Block::run (const clap_plugin_t* plugin, const EventList& events, const clap_event_transport_t* transport)
{
    // A marker no plug-in writes: shows whether every sample was written.
    std::fill (left.begin(), left.end(), 1234.5f);
    std::fill (right.begin(), right.end(), 1234.5f);
    // Every channel starts out marked constant, so a test can see whether the plug-in wrote the
    // mask.
    output.constant_mask = ~0ull;

    // The zeroed struct means no audio inputs. A null transport is passed on as it is, which in
    // CLAP stands for a free-running host.
    clap_process_t process {};
    process.steady_time = steadyTime;
    process.frames_count = frames;
    process.transport = transport;
    process.audio_outputs = &output;
    process.audio_outputs_count = 1;
    process.in_events = events.clap();
    process.out_events = &outEvents;
    // Moves on by one block per run, so successive runs look like continuous time to the plug-in.
    steadyTime += frames;
    return plugin->process (plugin, &process);
}

bool Block::allFinite() const
{
    // The bound of 1000 also rejects the 1234.5 marker, so a sample the plug-in left unwritten
    // fails this check like a NaN or an infinity.
    const auto finite = [] (float v) { return std::isfinite (v) && std::abs (v) < 1000.0f; };
    return std::all_of (left.begin(), left.end(), finite) && std::all_of (right.begin(), right.end(), finite);
}

//==============================================================================
OutStream::OutStream (size_t c, std::optional<size_t> f, bool s) : chunk (c), failAt (f), stall (s)
{
    stream.ctx = this;
    stream.write = [] (const clap_ostream_t* s, const void* data, uint64_t size) -> int64_t
    {
        auto& self = *static_cast<OutStream*> (s->ctx);
        // A stalled stream takes nothing and reports no error, which tests how a writer copes with
        // no progress.
        if (self.stall)
            return 0;
        auto n = (size_t) std::min<uint64_t> (size, self.chunk);
        // Fails the write that would reach the limit and stores none of it. With chunks of 4 and a
        // limit of 10, two writes leave 8 bytes and the third returns -1, as 8 + 4 >= 10.
        if (self.failAt && self.bytes.size() + n >= *self.failAt)
            return -1;
        const auto* bytes = static_cast<const char*> (data);
        self.bytes.insert (self.bytes.end(), bytes, bytes + n);
        return (int64_t) n;
    };
}

InStream::InStream (std::vector<char> data, size_t c, std::optional<size_t> f) : bytes (std::move (data)), chunk (c), failAt (f)
{
    stream.ctx = this;
    stream.read = [] (const clap_istream_t* s, void* buffer, uint64_t size) -> int64_t
    {
        auto& self = *static_cast<InStream*> (s->ctx);
        // Gives the least of what is asked for, the chunk size and what is left. With 20 bytes and
        // chunks of 16, full-size requests get 16, then 4, then 0, which marks the end of the
        // stream.
        auto n = (size_t) std::min<uint64_t> ({ size, self.chunk, self.bytes.size() - self.position });
        if (self.failAt && self.position + n >= *self.failAt)
            return -1;
        if (n > 0)
            std::memcpy (buffer, self.bytes.data() + self.position, n);
        self.position += n;
        return (int64_t) n;
    };
}

// Gives no value when the plug-in lacks the state extension or its save reports failure, so
// callers must check before they use the bytes.
std::optional<std::vector<char>> saveState (const clap_plugin_t* plugin)
{
    const auto* state = static_cast<const clap_plugin_state_t*> (plugin->get_extension (plugin, CLAP_EXT_STATE));
    OutStream out;
    if (state == nullptr || ! state->save (plugin, out.clap()))
        return std::nullopt;
    return out.bytes;
}

//==============================================================================
StderrCapture::StderrCapture()
{
    // Text already buffered goes out to the real stderr first, so that it does not end up in the
    // capture.
    std::fflush (stderr);
    file = std::tmpfile();
    // Redirects the descriptor itself rather than the stream, so output from the loaded modules is
    // caught too. The duplicate is the way back to the real stderr.
    saved = dup (STDERR_FILENO);
    if (file != nullptr && saved >= 0)
        dup2 (fileno (file), STDERR_FILENO);
}

StderrCapture::~StderrCapture()
{
    finish();
}

std::string StderrCapture::finish()
{
    // A negative descriptor means already restored, or never redirected, so a second call, such as
    // the destructor's, just returns the text.
    if (saved < 0)
        return text;
    // Flushed while the descriptor still points at the file; after the dup2 the last text would
    // miss the capture.
    std::fflush (stderr);
    dup2 (saved, STDERR_FILENO);
    close (saved);
    saved = -1;
    if (file != nullptr)
    {
        // The writes left the shared file position at the end, so it must go back to the start
        // before reading.
        std::rewind (file);
        char buffer[4096];
        for (size_t n; (n = std::fread (buffer, 1, sizeof (buffer), file)) > 0;)
            text.append (buffer, n);
        std::fclose (file);
        file = nullptr;
    }
    // Repeats the captured text on the real stderr, so that capturing hides nothing from whoever
    // runs the tests.
    std::fputs (text.c_str(), stderr);
    return text;
}

// Fails the test if JUCE reported an assertion at any time during the capture. Fixtures that own
// plug-ins must destroy them before calling this, or messages from their destruction come too
// late.
void ClapTest::TearDown()
{
    const auto text = capture.finish();
    EXPECT_EQ (text.find ("JUCE Assertion failure"), std::string::npos) << text;
}

// Both paths are macros that the build must define.
std::string korvelPath() { return KORVEL_CLAP_PATH; }
std::string probePath() { return KORVEL_PROBE_PATH; }
} // namespace korvel::clap::test
