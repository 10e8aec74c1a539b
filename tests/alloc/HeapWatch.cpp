// Stands in for the allocator's entry points in the executable that links it; a plug-in
// loaded with dlopen binds to them too. Each entry point notes the call when a watch is armed
// on the calling thread, then hands on to glibc's own allocator. ThreadSanitizer builds
// replace only operator new and delete, handing on to its malloc; AddressSanitizer builds
// replace nothing.

#include "HeapWatch.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <dlfcn.h>
#include <execinfo.h>
#include <new>
#include <string_view>

// Sanitizers own malloc. AddressSanitizer also checks each delete against its new, so there
// operator new and delete stay its own too.
#if defined(__SANITIZE_ADDRESS__)
 #define KORVEL_ADDRESS_SANITIZED 1
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer)
  #define KORVEL_ADDRESS_SANITIZED 1
 #endif
#endif
#ifndef KORVEL_ADDRESS_SANITIZED
 #define KORVEL_ADDRESS_SANITIZED 0
#endif

#if KORVEL_ADDRESS_SANITIZED || defined(__SANITIZE_THREAD__)
 #define KORVEL_SANITIZED_HEAP 1
#elif defined(__has_feature)
 #if __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
  #define KORVEL_SANITIZED_HEAP 1
 #endif
#endif
#ifndef KORVEL_SANITIZED_HEAP
 #define KORVEL_SANITIZED_HEAP 0
#endif

// The project builds with hidden visibility; these must be seen by every module. Never
// inlined, so that the return address is the caller's.
#define KORVEL_HEAP_ENTRY __attribute__ ((visibility ("default"), noinline))
#define KORVEL_CALLER __builtin_return_address (0)

#if ! KORVEL_SANITIZED_HEAP
extern "C"
{
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void* __libc_memalign (std::size_t, std::size_t);
void __libc_free (void*);
}
#endif

namespace
{
// Initial-exec thread locals: reading them inside malloc allocates nothing.
[[gnu::tls_model ("initial-exec")]] thread_local korvel::test::HeapWatch* watching = nullptr;
[[gnu::tls_model ("initial-exec")]] thread_local bool noting = false; // taking a stack may call malloc
} // namespace

namespace korvel::test
{
struct HeapHook
{
    /** Notes one call on the watched thread; caller is the return address into the code
        that called the entry point. Takes the stack into the watch's own storage. */
    static void note (void* caller) noexcept
    {
        auto* watch = watching;
        if (watch == nullptr || noting)
            return;
        noting = true;
        ++watch->calls;
        void* frames[HeapWatch::kMaxFrames];
        const int numFrames = backtrace (frames, HeapWatch::kMaxFrames);
        std::uint64_t hash = 1469598103934665603ull; // FNV-1a over the frame addresses
        for (int i = 0; i < numFrames; ++i)
            hash = (hash ^ (std::uint64_t) (std::uintptr_t) frames[i]) * 1099511628211ull;

        int i = 0;
        while (i < watch->numSites && watch->sites[i].hash != hash)
            ++i;
        if (i < watch->numSites)
            ++watch->sites[i].calls;
        else if (i < HeapWatch::kMaxSites)
        {
            auto& site = watch->sites[watch->numSites++];
            site.hash = hash;
            site.calls = 1;
            site.caller = caller;
            site.numFrames = numFrames;
            std::copy (frames, frames + numFrames, site.frames);
        }
        else
            ++watch->unsorted;
        noting = false;
    }
};

HeapWatch::HeapWatch() { arm(); }

HeapWatch::~HeapWatch() { disarm(); }

void HeapWatch::arm()
{
    // The first backtrace loads the unwinder, which allocates: done here, never in a call.
    static const bool unwinderLoaded = []
    {
        void* frame[1];
        return backtrace (frame, 1) >= 0;
    }();
    (void) unwinderLoaded;
    armed = true;
    watching = this;
}

void HeapWatch::disarm()
{
    if (! armed)
        return;
    armed = false;
    if (watching == this)
        watching = nullptr;
}

bool HeapWatch::available() { return ! KORVEL_SANITIZED_HEAP; }

bool HeapWatch::seesNew() { return ! KORVEL_ADDRESS_SANITIZED; }

bool HeapWatch::fromPlugin (const Site& site) const
{
    Dl_info self {};
    dladdr ((void*) &HeapWatch::available, &self);
    int from = 0;
    while (from < site.numFrames && site.frames[from] != site.caller)
        ++from;
    if (from == site.numFrames)
        from = 0;
    // The innermost caller that is not a system library decides.
    for (int i = from; i < site.numFrames; ++i)
    {
        Dl_info info {};
        if (dladdr (site.frames[i], &info) == 0 || info.dli_fname == nullptr)
            continue;
        const std::string_view path (info.dli_fname);
        if (path.find (".vst3/") != std::string_view::npos || path.find (".lv2/") != std::string_view::npos)
            return true;
        if (info.dli_fbase == self.dli_fbase)
            return false;
    }
    return false;
}

long HeapWatch::pluginCalls() const
{
    long n = 0;
    for (int i = 0; i < numSites; ++i)
        if (fromPlugin (sites[i]))
            n += sites[i].calls;
    return n;
}

void HeapWatch::print (int fd, bool withPlugins) const
{
    for (int i = 0; i < numSites; ++i)
    {
        const bool plugin = fromPlugin (sites[i]);
        if (plugin && ! withPlugins)
            continue;
        dprintf (fd, "%ld heap calls %s, from:\n", sites[i].calls, plugin ? "of a plug-in's own" : "of the host");
        backtrace_symbols_fd (sites[i].frames, sites[i].numFrames, fd);
    }
    if (unsorted > 0)
        dprintf (fd, "%ld more heap calls from other stacks\n", unsorted);
}
} // namespace korvel::test

#if ! KORVEL_ADDRESS_SANITIZED
namespace
{
using korvel::test::HeapHook;

void* rawAllocate (std::size_t size) noexcept
{
   #if KORVEL_SANITIZED_HEAP
    return std::malloc (size);
   #else
    return __libc_malloc (size);
   #endif
}

void* rawAligned (std::size_t alignment, std::size_t size) noexcept
{
   #if KORVEL_SANITIZED_HEAP
    return std::aligned_alloc (alignment, (size + alignment - 1) / alignment * alignment);
   #else
    return __libc_memalign (alignment, size);
   #endif
}

void rawFree (void* p) noexcept
{
   #if KORVEL_SANITIZED_HEAP
    std::free (p);
   #else
    __libc_free (p);
   #endif
}

void* allocate (std::size_t size, void* caller)
{
    HeapHook::note (caller);
    if (void* p = rawAllocate (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment, void* caller)
{
    HeapHook::note (caller);
    const auto a = std::max ((std::size_t) alignment, sizeof (void*));
    if (void* p = rawAligned (a, size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void release (void* p, void* caller) noexcept
{
    if (p != nullptr)
        HeapHook::note (caller);
    rawFree (p);
}
} // namespace

#if ! KORVEL_SANITIZED_HEAP
extern "C"
{
KORVEL_HEAP_ENTRY void* malloc (std::size_t size) noexcept
{
    HeapHook::note (KORVEL_CALLER);
    return __libc_malloc (size);
}

KORVEL_HEAP_ENTRY void* calloc (std::size_t count, std::size_t size) noexcept
{
    HeapHook::note (KORVEL_CALLER);
    return __libc_calloc (count, size);
}

KORVEL_HEAP_ENTRY void* realloc (void* p, std::size_t size) noexcept
{
    HeapHook::note (KORVEL_CALLER);
    return __libc_realloc (p, size);
}

KORVEL_HEAP_ENTRY void free (void* p) noexcept { release (p, KORVEL_CALLER); }

KORVEL_HEAP_ENTRY void* memalign (std::size_t alignment, std::size_t size) noexcept
{
    HeapHook::note (KORVEL_CALLER);
    return __libc_memalign (alignment, size);
}

KORVEL_HEAP_ENTRY void* aligned_alloc (std::size_t alignment, std::size_t size) noexcept
{
    HeapHook::note (KORVEL_CALLER);
    return __libc_memalign (alignment, size);
}

KORVEL_HEAP_ENTRY int posix_memalign (void** p, std::size_t alignment, std::size_t size) noexcept
{
    HeapHook::note (KORVEL_CALLER);
    if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
        return 22; // EINVAL
    *p = __libc_memalign (alignment, size);
    return *p != nullptr ? 0 : 12; // ENOMEM
}
}
#endif

// Every form of operator new and delete, so none reaches the allocator unseen.
KORVEL_HEAP_ENTRY void* operator new (std::size_t size) { return allocate (size, KORVEL_CALLER); }
KORVEL_HEAP_ENTRY void* operator new[] (std::size_t size) { return allocate (size, KORVEL_CALLER); }
KORVEL_HEAP_ENTRY void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size, KORVEL_CALLER); } catch (...) { return nullptr; }
}
KORVEL_HEAP_ENTRY void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size, KORVEL_CALLER); } catch (...) { return nullptr; }
}
KORVEL_HEAP_ENTRY void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, a, KORVEL_CALLER); }
KORVEL_HEAP_ENTRY void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, a, KORVEL_CALLER); }
KORVEL_HEAP_ENTRY void* operator new (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    try { return allocateAligned (size, a, KORVEL_CALLER); } catch (...) { return nullptr; }
}
KORVEL_HEAP_ENTRY void* operator new[] (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    try { return allocateAligned (size, a, KORVEL_CALLER); } catch (...) { return nullptr; }
}
KORVEL_HEAP_ENTRY void operator delete (void* p) noexcept { release (p, KORVEL_CALLER); }
KORVEL_HEAP_ENTRY void operator delete[] (void* p) noexcept { release (p, KORVEL_CALLER); }
KORVEL_HEAP_ENTRY void operator delete (void* p, std::size_t) noexcept { release (p, KORVEL_CALLER); }
KORVEL_HEAP_ENTRY void operator delete[] (void* p, std::size_t) noexcept { release (p, KORVEL_CALLER); }
KORVEL_HEAP_ENTRY void operator delete (void* p, const std::nothrow_t&) noexcept { release (p, KORVEL_CALLER); }
KORVEL_HEAP_ENTRY void operator delete[] (void* p, const std::nothrow_t&) noexcept { release (p, KORVEL_CALLER); }
KORVEL_HEAP_ENTRY void operator delete (void* p, std::align_val_t) noexcept { release (p, KORVEL_CALLER); }
KORVEL_HEAP_ENTRY void operator delete[] (void* p, std::align_val_t) noexcept { release (p, KORVEL_CALLER); }
KORVEL_HEAP_ENTRY void operator delete (void* p, std::size_t, std::align_val_t) noexcept { release (p, KORVEL_CALLER); }
KORVEL_HEAP_ENTRY void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { release (p, KORVEL_CALLER); }
KORVEL_HEAP_ENTRY void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { release (p, KORVEL_CALLER); }
KORVEL_HEAP_ENTRY void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { release (p, KORVEL_CALLER); }
#endif
