#pragma once

#include "Abi.h"

#include <juce_events/juce_events.h>
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include <atomic>
#include <thread>
#include <vector>

namespace korvel::clap
{
/** Runs JUCE's message loop on the host's main thread. JUCE's file descriptors
    (its message queue, the X11 connection, ...) are registered with the host's
    posix-fd support as they come and go, and a host timer dispatches whatever
    is pending. Made, used and destroyed on the host's main thread. */
class HostEventLoop : private juce::LinuxEventLoopInternal::Listener
{
public:
    explicit HostEventLoop (const clap_host_t& host);
    ~HostEventLoop() override;

    /** True when the host drives JUCE's messages (by fds, a timer or both). */
    bool isDriven() const noexcept { return fds != nullptr || timerId != CLAP_INVALID_ID; }

    void onTimer (clap_id id);
    void onFd (int fd);
    /** Catches up with fd changes that JUCE made off the main thread. */
    void onMainThread();

private:
    void fdCallbacksChanged() override;
    void syncFds();
    void dispatchPending();

    static constexpr uint32_t timerPeriodMs = 16; // about one frame at 60 Hz

    const clap_host_t& host;
    const clap_host_posix_fd_support_t* fds = nullptr;
    const clap_host_timer_support_t* timers = nullptr;
    clap_id timerId = CLAP_INVALID_ID;
    std::vector<int> registered;
    std::atomic<bool> fdsChanged { false };
    const std::thread::id mainThread = std::this_thread::get_id();
};
} // namespace korvel::clap
