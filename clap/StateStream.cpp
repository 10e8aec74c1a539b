/*
 * Saves and loads a processor state as a 16-byte header followed by the payload. Both directions
 * go through a helper that repeats the host's call until the requested bytes are done, since a
 * host may move fewer at a time. Loading checks the tag before it believes the size, and leaves
 * bytes after the payload unread.
 */
#include "StateStream.h"

#include <array>
#include <cstring>

namespace korvel::clap
{
namespace
{
constexpr char tag[8] = { 'K', 'O', 'R', 'V', 'E', 'L', 'S', '1' };
constexpr size_t headerSize = sizeof (tag) + sizeof (uint64_t);

bool writeAll (const clap_ostream_t& stream, const void* data, uint64_t size)
{
    auto* bytes = static_cast<const char*> (data);
    while (size > 0)
    {
        const auto written = stream.write (&stream, bytes, size);
        // Zero must count as failure, or the loop would never end. A count above the request would
        // wrap the unsigned size below zero.
        if (written <= 0 || (uint64_t) written > size)
            return false;
        bytes += written;
        size -= (uint64_t) written;
    }
    return true;
}

bool readAll (const clap_istream_t& stream, void* data, uint64_t size)
{
    auto* bytes = static_cast<char*> (data);
    while (size > 0)
    {
        const auto got = stream.read (&stream, bytes, size);
        // Zero means the stream ended while bytes were still due, so a truncated state fails here.
        if (got <= 0 || (uint64_t) got > size)
            return false;
        bytes += got;
        size -= (uint64_t) got;
    }
    return true;
}
} // namespace

bool writeState (const clap_ostream_t& stream, const juce::MemoryBlock& state)
{
    if (stream.write == nullptr)
        return false;

    std::array<char, headerSize> header;
    std::memcpy (header.data(), tag, sizeof (tag));
    const auto size = juce::ByteOrder::swapIfBigEndian ((uint64_t) state.getSize());
    std::memcpy (header.data() + sizeof (tag), &size, sizeof (size));

    return writeAll (stream, header.data(), header.size())
        && writeAll (stream, state.getData(), state.getSize());
}

bool readState (const clap_istream_t& stream, juce::MemoryBlock& out)
{
    if (stream.read == nullptr)
        return false;

    std::array<char, headerSize> header;
    if (! readAll (stream, header.data(), header.size()) || std::memcmp (header.data(), tag, sizeof (tag)) != 0)
        return false;

    uint64_t size = 0;
    std::memcpy (&size, header.data() + sizeof (tag), sizeof (size));
    size = juce::ByteOrder::swapIfBigEndian (size);

    // Grown by doubling as the bytes arrive, so a corrupt size costs memory in
    // proportion to what the stream really holds, not to what it claims.
    out.reset();
    constexpr uint64_t firstChunk = 1 << 16;
    uint64_t have = 0;
    // A 200000-byte payload grows out to 65536, 131072 and then 200000 bytes; setSize keeps what
    // was already read. A size of 0 skips the loop and succeeds with an empty block.
    while (have < size)
    {
        if (have == out.getSize())
            out.setSize ((size_t) juce::jmin (size, juce::jmax (firstChunk, 2 * have)));
        const auto part = out.getSize() - have;
        if (! readAll (stream, static_cast<char*> (out.getData()) + have, part))
            return false;
        have += part;
    }
    return true;
}
} // namespace korvel::clap
