#pragma once

#include <cstdint>

namespace korvel::test
{
/** Watches the heap calls of one thread: malloc, calloc, realloc, free, memalign,
    posix_memalign, aligned_alloc and every form of operator new and delete, made while the
    watch is armed on that thread, by code of the executable or of any plug-in it loaded; each
    distinct stack is kept with its count. Sanitizer builds bring their own malloc: there at most
    operator new and delete are seen. Linking this library replaces the allocator's entry points. */
class HeapWatch
{
public:
    /** Armed on the calling thread from the start. */
    HeapWatch();
    /** Disarms when armed. */
    ~HeapWatch();
    HeapWatch (const HeapWatch&) = delete;
    HeapWatch& operator= (const HeapWatch&) = delete;

    /** Watches the calling thread (at most one watch armed per thread). Takes its own stack
        once beforehand, so that taking one inside a call allocates nothing. */
    void arm();
    void disarm();

    /** False in sanitizer builds, where malloc and its family are not watched. */
    static bool available();
    /** False in AddressSanitizer builds, where operator new and delete are not watched either:
        they stay its own, checked against each other. */
    static bool seesNew();
    /** Calls seen while armed; a free of null is no call. */
    long count() const { return calls; }
    /** Calls seen while armed that a hosted plug-in made of its own: those whose innermost
        caller outside the system libraries lies in a module loaded from a plug-in bundle
        (".vst3" or ".lv2"). What is left is the host's. Call it disarmed. */
    long pluginCalls() const;
    /** Writes the stack of each distinct call seen (the plug-ins' own ones only when
        withPlugins) to file descriptor fd, one frame a line: module and offset where a symbol
        is hidden, for addr2line -Cfe <module> <offset>. Call it disarmed. */
    void print (int fd, bool withPlugins) const;

    static constexpr int kMaxFrames = 48;
    static constexpr int kMaxSites = 32;

private:
    friend struct HeapHook;

    /** One distinct stack of calls. */
    struct Site
    {
        std::uint64_t hash = 0;
        long calls = 0;
        void* caller = nullptr; // the return address into the entry point's caller
        int numFrames = 0;
        void* frames[kMaxFrames] {};
    };

    bool fromPlugin (const Site& site) const;

    long calls = 0;
    long unsorted = 0; // calls beyond kMaxSites distinct stacks, counted as the host's
    int numSites = 0;
    Site sites[kMaxSites];
    bool armed = false;
};
} // namespace korvel::test
