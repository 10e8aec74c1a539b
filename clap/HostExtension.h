#pragma once

#include "Abi.h"

namespace korvel::clap
{
/** The host's extension by id, or nullptr when the host does not offer it. */
template <typename Extension>
const Extension* hostExtension (const clap_host_t& host, const char* id)
{
    return host.get_extension != nullptr ? static_cast<const Extension*> (host.get_extension (&host, id)) : nullptr;
}
} // namespace korvel::clap
