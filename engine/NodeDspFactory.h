#pragma once

#include "NodeDsp.h"

#include <memory>

namespace korvel::graph
{
/** The built-in effect of a node type (2..10), made with its own defaults; null for every
    other type and for an effect that is not built yet (such a node passes its input through). */
std::unique_ptr<NodeDsp> makeNodeDsp (int type);
} // namespace korvel::graph
