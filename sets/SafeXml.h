#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>

namespace korvel::sets
{
/** Deepest element nesting an untrusted document may have; a set needs 5 inside the host
    state's wrapper. JUCE's parser recurses once per level, so this keeps its stack small. */
constexpr int kMaxXmlDepth = 16;
/** Largest file readUntrustedXmlFile reads. */
constexpr std::int64_t kMaxXmlFileBytes = std::int64_t (256) << 20;

/** Parses untrusted XML text from memory: null for a document with a DOCTYPE (JUCE expands
    its entities without limit and would read files it names), one nested deeper than
    kMaxXmlDepth, or one that does not parse. */
std::unique_ptr<juce::XmlElement> parseUntrustedXml (const juce::String& text);
/** The same for raw bytes: UTF-8, a byte-order mark skipped. */
std::unique_ptr<juce::XmlElement> parseUntrustedXml (const void* data, size_t size);
/** Reads a regular file of at most kMaxXmlFileBytes and parses it as above; null for a
    missing file, a folder, a FIFO or device, a larger file, or what the parser refuses. */
std::unique_ptr<juce::XmlElement> readUntrustedXmlFile (const juce::File& file);
} // namespace korvel::sets
