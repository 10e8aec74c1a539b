// Counts heap allocations by standing in for malloc and friends in the test
// executable; a dlopen'ed plug-in's calls land here too, so a test can check
// what the plug-in allocates on one thread. Sanitizers bring their own malloc:
// there the count is not available.

#include "TestHost.h"

#include <cstddef>

namespace
{
thread_local long* counter = nullptr;

inline void note()
{
    if (counter != nullptr)
        ++*counter;
}
} // namespace

#if ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__)
extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);

void* malloc (size_t size)
{
    note();
    return __libc_malloc (size);
}

void* calloc (size_t count, size_t size)
{
    note();
    return __libc_calloc (count, size);
}

void* realloc (void* p, size_t size)
{
    note();
    return __libc_realloc (p, size);
}

void* aligned_alloc (size_t alignment, size_t size)
{
    note();
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** p, size_t alignment, size_t size)
{
    note();
    *p = __libc_memalign (alignment, size);
    return *p != nullptr ? 0 : 12; // ENOMEM
}
}
constexpr bool counting = true;
#else
constexpr bool counting = false;
#endif

namespace korvel::clap::test
{
AllocationCount::AllocationCount() { counter = &allocations; }
AllocationCount::~AllocationCount() { counter = nullptr; }
bool AllocationCount::available() const { return counting; }
} // namespace korvel::clap::test
