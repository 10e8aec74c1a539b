// The editor embedded in a host's X11 window, driven by the host's timers and fds.

#include "TestHost.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <atomic>
#include <cstdlib>
#include <thread>

using namespace korvel::clap::test;
using namespace std::chrono_literals;

namespace
{
/** A host's top-level window on its own X connection. */
struct ParentWindow
{
    // Without a reachable display the constructor returns early, leaving display null and window
    // 0. The tests assert on display before they use the window.
    ParentWindow()
    {
        display = XOpenDisplay (nullptr);
        if (display == nullptr)
            return;
        // 640x480 is just a starting size: the embedding test resizes the window to what the
        // editor reports.
        window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 640, 480, 0, 0, 0);
        XMapWindow (display, window);
        // Waits until the server has handled the requests, so the window exists before its id is
        // handed to the plug-in, which talks to the server over another connection.
        XSync (display, False);
    }
    // Mirrors the constructor: a failed open leaves nothing to release. The window goes first
    // because destroying it needs the open connection.
    ~ParentWindow()
    {
        if (display == nullptr)
            return;
        XDestroyWindow (display, window);
        XCloseDisplay (display);
    }

    /** The parent's child windows: the editor's, once embedded. */
    std::vector<Window> children() const
    {
        // The editor's window is made on a different connection, so the children have to be asked
        // of the server; this connection keeps no record of them.
        XSync (display, False);
        Window root = 0, parent = 0, *list = nullptr;
        unsigned int count = 0;
        std::vector<Window> result;
        // A zero return means the query failed and the result stays empty, so callers see "no
        // children" for a failure as well.
        if (XQueryTree (display, window, &root, &parent, &list, &count) != 0)
            result.assign (list, list + count);
        // Xlib allocates the list and leaves freeing it to the caller; with no children it is
        // null.
        if (list != nullptr)
            XFree (list);
        return result;
    }

    // IsViewable needs the window and all its ancestors to be mapped, so this also fails while the
    // parent itself is unmapped.
    bool isViewable (Window w) const
    {
        XWindowAttributes attributes {};
        return XGetWindowAttributes (display, w, &attributes) != 0 && attributes.map_state == IsViewable;
    }

    void drain() const
    {
        // XNextEvent blocks on an empty queue, so it is called just when XPending reports an
        // event. The events are dropped; the point is to keep the queue from growing.
        while (XPending (display) > 0)
        {
            XEvent event;
            XNextEvent (display, &event);
        }
    }

    Display* display = nullptr;
    Window window = 0;
};

// An empty DISPLAY counts as none. This looks at the variable alone; whether the server answers
// shows when ParentWindow opens its connection.
bool haveDisplay()
{
    const char* name = std::getenv ("DISPLAY");
    return name != nullptr && *name != 0;
}

// Null when the plug-in offers no GUI to this host, which the first test relies on.
const clap_plugin_gui_t* gui (const clap_plugin_t* p)
{
    return static_cast<const clap_plugin_gui_t*> (p->get_extension (p, CLAP_EXT_GUI));
}

/** Processes 256-frame blocks, a note now and then, on its own thread until stopped. */
class AudioThread
{
public:
    // The thread starts running inside this initialiser. The plug-in must already be active with
    // at least 256 frames, and start_processing is called here because CLAP wants it on the audio
    // thread.
    explicit AudioThread (const clap_plugin_t* p)
        : thread ([this, p]
                  {
                      p->start_processing (p);
                      Block block (256);
                      for (int i = 0; ! stopping.load(); ++i)
                      {
                          EventList events;
                          // Note on at blocks 0, 20, 40 and off at 10, 30, 50, so each note is
                          // held for ten blocks, at least 50 ms with the sleep below.
                          if (i % 20 == 0)
                              events.noteOn (0, 0, 60, 0.9);
                          if (i % 20 == 10)
                              events.noteOff (0, 0, 60, 0.0);
                          // A block counts when processing carries on and its samples are finite;
                          // a bad one is left out without stopping the loop.
                          if (block.run (p, events) == CLAP_PROCESS_CONTINUE && block.allFinite())
                              ++goodBlocks;
                          // 256 frames at 48 kHz last about 5.3 ms, so this sleep keeps roughly
                          // the pace of a real sound card.
                          std::this_thread::sleep_for (5ms);
                      }
                      // Runs on the same thread as start_processing and before the join, so once
                      // stop() returns the plug-in can be deactivated.
                      p->stop_processing (p);
                  })
    {
    }
    ~AudioThread() { stop(); }

    /** Stops and joins; the blocks that went well. */
    int stop()
    {
        // Calling this twice is fine: after the first join the thread is no longer joinable, so
        // the destructor's call just returns the count again.
        stopping = true;
        if (thread.joinable())
            thread.join();
        return goodBlocks;
    }

private:
    // Both atomics are declared before the thread because members are initialised in order; the
    // lambda reads them as soon as the thread starts.
    std::atomic<bool> stopping { false };
    std::atomic<int> goodBlocks { 0 };
    std::thread thread;
};

/** Runs the host and the parent's X queue together. */
void pump (Host& host, const clap_plugin_t* p, const ParentWindow& parent, std::chrono::milliseconds duration)
{
    // Works in slices of at most 50 ms, so neither queue waits long for the other: 120 ms becomes
    // 50, 50 and 20.
    for (auto left = duration; left > 0ms; left -= 50ms)
    {
        host.pump (p, std::min (left, std::chrono::milliseconds (50)));
        parent.drain();
    }
}

struct ClapEditor : ClapTest
{
};
} // namespace

TEST_F (ClapEditor, OfferedOnlyForEmbeddedX11WithAHostLoop)
{
    Module module (korvelPath());
    ASSERT_TRUE (module.loaded()) << module.error();

    struct Case
    {
        const char* name;
        HostFeatures features;
        bool offered;
    };
    // Timers or fds alone are enough to drive the editor; just the host with neither gets no GUI
    // extension.
    const Case cases[] = {
        { "timers and fds", { true, true }, true },
        { "timers only", { true, false }, true },
        { "fds only", { false, true }, true },
        { "neither: nothing would run the editor", { false, false }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Host host (c.features);
        Plugin p (module, host);
        ASSERT_TRUE (p.initialised);
        const auto* g = gui (p.plugin);
        ASSERT_EQ (g != nullptr, c.offered);
        if (g == nullptr)
            continue;
        EXPECT_TRUE (g->is_api_supported (p.plugin, CLAP_WINDOW_API_X11, false));
        EXPECT_FALSE (g->is_api_supported (p.plugin, CLAP_WINDOW_API_X11, true));
        EXPECT_FALSE (g->is_api_supported (p.plugin, CLAP_WINDOW_API_WAYLAND, false));
        const char* api = nullptr;
        // Both variables start at values the checks below reject, so a call that returns true
        // without filling them in still fails.
        bool floating = true;
        ASSERT_TRUE (g->get_preferred_api (p.plugin, &api, &floating));
        EXPECT_STREQ (api, CLAP_WINDOW_API_X11);
        EXPECT_FALSE (floating);
        // create has to refuse the same combinations that is_api_supported denied. As nothing was
        // created, there is nothing to destroy.
        EXPECT_FALSE (g->create (p.plugin, CLAP_WINDOW_API_X11, true));
        EXPECT_FALSE (g->create (p.plugin, CLAP_WINDOW_API_WAYLAND, false));
    }
}

TEST_F (ClapEditor, EmbedsInTheHostWindowTwiceInARow)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no X display";

    for (const auto* path : { KORVEL_CLAP_PATH, KORVEL_PROBE_PATH })
    {
        Module module (path);
        ASSERT_TRUE (module.loaded()) << module.error();
        // The host is declared outside the plug-in's scope, so it outlives the plug-in and can be
        // checked for leftovers afterwards.
        Host host;
        {
            Plugin p (module, host);
            ASSERT_TRUE (p.initialised);
            const auto* g = gui (p.plugin);
            ASSERT_NE (g, nullptr);
            // Activated once for both rounds, with 256 as the largest block, which matches what
            // AudioThread processes.
            ASSERT_TRUE (p.plugin->activate (p.plugin, 48000.0, 1, 256));

            // The second round catches anything the first destroy left behind that would block a
            // new editor on the same instance.
            for (int round = 0; round < 2; ++round)
            {
                SCOPED_TRACE (testing::Message() << path << ", round " << round);
                ParentWindow parent;
                ASSERT_NE (parent.display, nullptr);

                ASSERT_TRUE (g->create (p.plugin, CLAP_WINDOW_API_X11, false));
                EXPECT_FALSE (g->create (p.plugin, CLAP_WINDOW_API_X11, false)); // one at a time
                uint32_t width = 0, height = 0;
                ASSERT_TRUE (g->get_size (p.plugin, &width, &height));
                EXPECT_GT (width, 0u);
                EXPECT_GT (height, 0u);

                clap_window_t window {};
                window.api = CLAP_WINDOW_API_X11;
                window.x11 = parent.window;
                ASSERT_TRUE (g->set_parent (p.plugin, &window));
                // The host fits its own window to the editor's size before showing it, as the
                // editor is embedded in that window.
                XResizeWindow (parent.display, parent.window, width, height);
                ASSERT_TRUE (g->show (p.plugin));

                {
                    // As in a real host, the audio thread keeps processing meanwhile.
                    AudioThread audio (p.plugin);
                    // The main thread runs the host's loop while the audio thread processes. One
                    // second at 5 ms a block allows up to about 200 blocks; asking for more than
                    // 10 leaves room for a slow machine.
                    pump (host, p.plugin, parent, 1000ms);
                    EXPECT_GT (audio.stop(), 10);
                }

                const auto children = parent.children();
                // Has to be an assertion, since the next line indexes the first child.
                ASSERT_EQ (children.size(), 1u);
                EXPECT_TRUE (parent.isViewable (children[0]));
                // JUCE's message queue and its X connection, both on the host's loop.
                EXPECT_GE (host.fds.size(), 2u);
                EXPECT_EQ (host.timers.size(), 1u);
                EXPECT_GT (host.fdFirings + host.timerFirings, 0);

                EXPECT_TRUE (g->hide (p.plugin));
                // The host's loop runs on after destroy so that remaining clean-up can happen. The
                // parent window is still alive, so an empty list shows the plug-in removed its own
                // window.
                g->destroy (p.plugin);
                pump (host, p.plugin, parent, 100ms);
                EXPECT_TRUE (parent.children().empty());
            }
            p.plugin->deactivate (p.plugin);
        }
        // Checked after the plug-in is gone, not between rounds: by then it must have unregistered
        // each timer and fd from the host.
        EXPECT_TRUE (host.fds.empty());
        EXPECT_TRUE (host.timers.empty());
    }
}

// Needs no parent window: an editor that is created but never shown already answers the size
// questions.
TEST_F (ClapEditor, KorvelsEditorHasAFixedSize)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no X display";
    Module module (korvelPath());
    ASSERT_TRUE (module.loaded()) << module.error();
    Host host;
    Plugin p (module, host);
    const auto* g = gui (p.plugin);
    ASSERT_NE (g, nullptr);
    ASSERT_TRUE (g->create (p.plugin, CLAP_WINDOW_API_X11, false));
    EXPECT_FALSE (g->can_resize (p.plugin));
    clap_gui_resize_hints_t hints {};
    EXPECT_FALSE (g->get_resize_hints (p.plugin, &hints));
    // Refused along with the hints: a host that ignores can_resize must not be able to force a
    // size.
    EXPECT_FALSE (g->set_size (p.plugin, 300, 300));
    g->destroy (p.plugin);
}

// The probe's editor is 320x200, resizable within 160x100..640x400 at 1.6:1, and
// resizes itself to 400x250 from a JUCE timer 100 ms after it opens.
TEST_F (ClapEditor, ResizesBothWaysAtTheHostsScale)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no X display";
    Module module (probePath());
    ASSERT_TRUE (module.loaded()) << module.error();

    struct Loop
    {
        const char* name;
        HostFeatures features;
    };
    // The editor's own resize hangs on a JUCE timer, so it is tried on each kind of host loop,
    // including one without host timers.
    for (const auto& loop : { Loop { "timers and fds", { true, true } }, Loop { "timers only", { true, false } }, Loop { "fds only", { false, true } } })
    {
        SCOPED_TRACE (loop.name);
        Host host (loop.features);
        Plugin p (module, host);
        const auto* g = gui (p.plugin);
        ASSERT_NE (g, nullptr);
        ParentWindow parent;
        ASSERT_NE (parent.display, nullptr);
        ASSERT_TRUE (g->create (p.plugin, CLAP_WINDOW_API_X11, false));
        // Set after create and before set_parent. From here on sizes are in the host's pixels,
        // twice the editor's units: 320x200 reads as 640x400.
        ASSERT_TRUE (g->set_scale (p.plugin, 2.0));

        uint32_t width = 0, height = 0;
        ASSERT_TRUE (g->get_size (p.plugin, &width, &height));
        EXPECT_EQ (std::make_pair (width, height), std::make_pair (640u, 400u));

        ASSERT_TRUE (g->can_resize (p.plugin));
        clap_gui_resize_hints_t hints {};
        ASSERT_TRUE (g->get_resize_hints (p.plugin, &hints));
        EXPECT_TRUE (hints.can_resize_horizontally && hints.can_resize_vertically && hints.preserve_aspect_ratio);
        // Compares 16:10 by cross-multiplying, so any equal ratio passes without division: 8 and 5
        // give 80 on both sides.
        EXPECT_EQ (hints.aspect_ratio_width * 10, hints.aspect_ratio_height * 16);

        struct Adjust
        {
            uint32_t width, height, expectedWidth, expectedHeight;
        };
        // At scale 2 the limits are 320x200 to 1280x800. For 1000x1000 the width stays, 500 units;
        // 500 / 1.6 is 312.5, taken as 313 units, hence 626 and not 625. 10x10 rises to the
        // minimum, and 5000x100 is cut to the greatest width, with the height following from it.
        for (const auto& a : { Adjust { 1000, 1000, 1000, 626 }, Adjust { 10, 10, 320, 200 }, Adjust { 5000, 100, 1280, 800 } })
        {
            SCOPED_TRACE (testing::Message() << a.width << "x" << a.height);
            // adjust_size changes its arguments in place, so it works on copies and the case table
            // stays as it was.
            uint32_t w = a.width, h = a.height;
            ASSERT_TRUE (g->adjust_size (p.plugin, &w, &h));
            EXPECT_EQ (std::make_pair (w, h), std::make_pair (a.expectedWidth, a.expectedHeight));
        }

        // 480x300 is 240x150 in the editor's units, within the limits and at 1.6:1, so it must be
        // taken unchanged.
        ASSERT_TRUE (g->set_size (p.plugin, 480, 300));
        ASSERT_TRUE (g->get_size (p.plugin, &width, &height));
        EXPECT_EQ (std::make_pair (width, height), std::make_pair (480u, 300u));
        EXPECT_TRUE (host.resizeRequests.empty()); // the host's own resize is not echoed back

        clap_window_t window {};
        window.api = CLAP_WINDOW_API_X11;
        window.x11 = parent.window;
        ASSERT_TRUE (g->set_parent (p.plugin, &window));
        ASSERT_TRUE (g->show (p.plugin));
        // Long enough for the probe's 100 ms timer to fire even on a slow machine.
        pump (host, p.plugin, parent, 500ms);

        // The editor's own resize reaches the host in the host's pixels.
        ASSERT_EQ (host.resizeRequests.size(), 1u);
        // 400x250 units at scale 2. The single request also shows that embedding and showing the
        // editor asked for no resize.
        EXPECT_EQ (host.resizeRequests[0], std::make_pair (800u, 500u));
        g->destroy (p.plugin);
    }
}
