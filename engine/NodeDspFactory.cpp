#include "NodeDspFactory.h"

namespace korvel::graph
{
std::unique_ptr<NodeDsp> makeNodeDsp (int)
{
    return nullptr;
}
} // namespace korvel::graph
