#include "HostEventLoop.h"

#include "HostExtension.h"

#include <algorithm>

namespace juce
{
// JUCE's Linux run loop: dispatches the callbacks of the fds that are ready,
// false when none was. Defined in juce_linux_Messaging.cpp.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace korvel::clap
{
HostEventLoop::HostEventLoop (const clap_host_t& h) : host (h)
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();

    fds = hostExtension<clap_host_posix_fd_support_t> (host, CLAP_EXT_POSIX_FD_SUPPORT);
    if (fds != nullptr && (fds->register_fd == nullptr || fds->unregister_fd == nullptr))
        fds = nullptr;

    timers = hostExtension<clap_host_timer_support_t> (host, CLAP_EXT_TIMER_SUPPORT);
    if (timers != nullptr && timers->register_timer != nullptr && timers->unregister_timer != nullptr)
    {
        if (! timers->register_timer (&host, timerPeriodMs, &timerId))
            timerId = CLAP_INVALID_ID;
    }

    juce::LinuxEventLoopInternal::registerLinuxEventLoopListener (*this);
    syncFds();
}

HostEventLoop::~HostEventLoop()
{
    juce::LinuxEventLoopInternal::deregisterLinuxEventLoopListener (*this);

    if (fds != nullptr)
        for (auto fd : registered)
            fds->unregister_fd (&host, fd);

    if (timerId != CLAP_INVALID_ID)
        timers->unregister_timer (&host, timerId);
}

void HostEventLoop::onTimer (clap_id id)
{
    if (id != timerId)
        return;
    onMainThread();
    dispatchPending();
}

void HostEventLoop::onFd (int fd)
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd);
}

void HostEventLoop::onMainThread()
{
    if (fdsChanged.exchange (false))
        syncFds();
}

void HostEventLoop::fdCallbacksChanged()
{
    // JUCE tells from the thread that changed its fds; the host may only be
    // asked from its main thread.
    if (std::this_thread::get_id() == mainThread)
    {
        syncFds();
        return;
    }
    fdsChanged.store (true);
    if (host.request_callback != nullptr)
        host.request_callback (&host);
}

void HostEventLoop::syncFds()
{
    if (fds == nullptr)
        return;

    auto now = juce::LinuxEventLoopInternal::getRegisteredFds();
    std::sort (now.begin(), now.end());

    for (auto fd : registered)
        if (! std::binary_search (now.begin(), now.end(), fd))
            fds->unregister_fd (&host, fd);

    std::vector<int> kept;
    kept.reserve (now.size());
    for (auto fd : now)
        if (std::binary_search (registered.begin(), registered.end(), fd)
            || fds->register_fd (&host, fd, CLAP_POSIX_FD_READ))
            kept.push_back (fd);

    registered = std::move (kept);
}

void HostEventLoop::dispatchPending()
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();

    // Bounded, so that a callback that keeps posting cannot hold the host's thread.
    for (int round = 0; round < 64; ++round)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            break;
}
} // namespace korvel::clap
