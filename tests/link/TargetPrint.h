#pragma once

#include "link/Link.h"

#include <ostream>

namespace korvel::link
{
// Lets GoogleTest show a Target as its fields instead of raw bytes.
inline void PrintTo (const Target& t, std::ostream* os)
{
    *os << "{kind " << t.kind.load() << ", channel " << t.channel.load() << ", index " << t.index.load()
        << ", param " << t.param.load() << ", extra " << t.extra.load() << ", name \"" << t.name << "\"}";
}
} // namespace korvel::link
