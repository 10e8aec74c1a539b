#pragma once

namespace korvel
{
/** The number of Filter node types: 0 is OFF, 1..17 the classic kinds, 18..37 the models. */
constexpr int numFilterTypes = 38;

/** The display name of filter type 0..37, else an empty text. */
const char* filterTypeName (int type) noexcept;
} // namespace korvel
