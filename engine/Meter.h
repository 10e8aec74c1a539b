#pragma once

#include <atomic>

namespace korvel
{
/** Raises a peak meter the audio thread keeps: a store only when value is larger, so the
    editor's read-and-zero exchange loses nothing but what it read. */
inline void raisePeak (std::atomic<float>& meter, float value)
{
    if (value > meter.load (std::memory_order_relaxed))
        meter.store (value, std::memory_order_relaxed);
}
} // namespace korvel
