/*
 * Guards juce::parseXML by refusing text before the recursive parser sees it. A file is read into
 * memory, its bytes lose a byte order mark and are padded and decoded, and the text is then tested
 * for a DOCTYPE, for valid UTF-8 and by a dry run of the parser's walk. The file overload ends in
 * the byte overload and that one in the text overload, so the tests apply to all three. The dry
 * run moves one shared cursor and counts open elements in a loop instead of recursing. A refusal
 * is a null result.
 */
#include "SafeXml.h"

#include <cstring>
#include <filesystem>
#include <limits>

namespace korvel::sets
{
namespace
{
    using Ptr = juce::String::CharPointerType;
    using juce::CharPointer_ASCII;
    using juce::juce_wchar;

    /** Walks a document the way juce::XmlDocument reads it, step for step, building nothing,
        to learn how deep the parser would recurse before it is allowed to. It also flags the
        two inputs that make the parser run past the end of its text or parse elements out of
        an entity name ("&#x" at the very end, and "&<...;"). */
    class DepthScan
    {
    public:
        // Keeps only a pointer into text, so the string must outlive the scan.
        explicit DepthScan (const juce::String& text) : p (text.getCharPointer()) {}

        // True means the parser may be run, not that the text is well formed: broken markup that
        // needs no deep recursion passes here and is left for the parser to reject.
        bool isSafe()
        {
            skipWhiteSpace();
            if (juce::CharacterFunctions::compareUpTo (p, CharPointer_ASCII ("<?xml"), 5) == 0)
            {
                auto headerEnd = juce::CharacterFunctions::find (p, CharPointer_ASCII ("?>"));
                if (headerEnd.isEmpty())
                    return true; // the parser refuses a header without an end
                p = headerEnd + 2;
                skipWhiteSpace();
            }

            // Without an open root there is nothing to nest, so only a flag raised while reading
            // its attributes can refuse the text.
            if (readElementHead() != Head::parent)
                return ! unsafe;

            // The root is level 1. In <a><b><c/></b></a>, b enters level 2, c is a next, and the
            // two closing tags leave to 1 and 0, which ends the scan. What follows the root's end
            // is not looked at.
            for (int depth = 1; depth > 0 && ! unsafe;)
            {
                switch (childStep())
                {
                    case Step::next: break;
                    case Step::leave: --depth; break;
                    case Step::enter:
                        // The limit counts the root, so exactly kMaxXmlDepth nested elements pass
                        // and one more is refused.
                        if (++depth > kMaxXmlDepth)
                            return false;
                        break;
                }
            }
            return ! unsafe;
        }

    private:
        // A head is a parent only when it ends in a plain ">"; a leaf is either self-closed or
        // broken off by bad syntax, and none means no element name was found or the scan was
        // flagged.
        enum class Head { none, leaf, parent };
        enum class Step { next, leave, enter };

        static bool isIdentifierChar (juce_wchar c) noexcept
        {
            if (c < 128)
                return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                       || c == '_' || c == '-' || c == ':' || c == '.';
            if (c < 160)
                return false;
            return juce::CharacterFunctions::isLetterOrDigit (c) || c == '_' || c == '-' || c == ':' || c == '.';
        }

        static Ptr endOfToken (Ptr t) noexcept
        {
            while (isIdentifierChar (*t))
                ++t;
            return t;
        }

        // At the end of the text the cursor is put back on the terminator, so later reads meet the
        // zero again instead of moving beyond it.
        juce_wchar readNextChar() noexcept
        {
            auto c = p.getAndAdvance();
            if (c == 0)
            {
                outOfData = true;
                --p;
            }
            return c;
        }

        // Comments and processing instructions count as white space here, in any number and
        // mixture. Reaching the end of the text, or one of them left unclosed, sets outOfData.
        void skipWhiteSpace()
        {
            for (;;)
            {
                p.incrementToEndOfWhitespace();
                if (p.isEmpty())
                {
                    outOfData = true;
                    return;
                }
                if (*p == '<')
                {
                    if (p[1] == '!' && p[2] == '-' && p[3] == '-')
                    {
                        p += 4;
                        const int close = p.indexOf (CharPointer_ASCII ("-->"));
                        if (close < 0)
                        {
                            outOfData = true;
                            return;
                        }
                        // indexOf and += both count characters, not bytes, so multi-byte text
                        // inside is no problem. For "<!--ab-->x", close is 2 and the cursor moves
                        // 5 on, to the x.
                        p += close + 3;
                        continue;
                    }
                    if (p[1] == '?')
                    {
                        p += 2;
                        const int close = p.indexOf (CharPointer_ASCII ("?>"));
                        if (close < 0)
                        {
                            outOfData = true;
                            return;
                        }
                        p += close + 2;
                        continue;
                    }
                }
                return;
            }
        }

        // Expects the cursor on the "&" and moves it past the entity without working out its
        // value. The "&" itself is always consumed, so callers that loop on entities make
        // progress.
        void readEntity()
        {
            ++p;
            if (p.compareIgnoreCaseUpTo (CharPointer_ASCII ("amp;"), 4) == 0)       p += 4;
            else if (p.compareIgnoreCaseUpTo (CharPointer_ASCII ("quot;"), 5) == 0) p += 5;
            else if (p.compareIgnoreCaseUpTo (CharPointer_ASCII ("apos;"), 5) == 0) p += 5;
            else if (p.compareIgnoreCaseUpTo (CharPointer_ASCII ("lt;"), 3) == 0)   p += 3;
            else if (p.compareIgnoreCaseUpTo (CharPointer_ASCII ("gt;"), 3) == 0)   p += 3;
            else if (*p == '#')
            {
                ++p;
                if (*p == 'x' || *p == 'X')
                {
                    ++p;
                    // Takes up to eight hex digits and stops at the first other character or at a
                    // ninth digit. Whatever stopped it is stepped over below, unless it is the
                    // terminator.
                    for (int n = 0; p[0] != ';'; ++p)
                        if (juce::CharacterFunctions::getHexDigitValue (p[0]) < 0 || ++n > 8)
                            break;
                    if (*p == 0)
                        unsafe = true; // the parser steps over the end of the text here
                    else
                        ++p;
                }
                else if (p[0] >= '0' && p[0] <= '9')
                {
                    // Only the first character has to be a digit; after that up to twelve
                    // characters of any kind are passed until the semicolon. At the end of the
                    // text the cursor stays on the terminator for the caller to find.
                    for (int n = 0;; ++p)
                    {
                        const auto c = p[0];
                        if (c == 0)
                            return;
                        if (c == ';' || ++n > 12)
                            break;
                    }
                    ++p;
                }
            }
            else
            {
                const int semicolon = p.indexOf ((juce_wchar) ';');
                if (semicolon < 0)
                {
                    outOfData = true;
                    return;
                }
                // Without a DTD an unknown entity expands to its own name, and in text the
                // parser reads elements out of a name that starts with "<".
                if (*p == '<')
                    unsafe = true;
                p += semicolon + 1;
            }
        }

        // The opening character decides what closes the value, so the other kind of quote is
        // ordinary text. Entities are passed as a unit.
        void readQuotedString()
        {
            const auto quote = readNextChar();
            while (! outOfData && ! unsafe)
            {
                const auto c = readNextChar();
                if (c == quote)
                    return;
                // Steps back onto the character just read, because readEntity expects to start on
                // the "&" and the loop below tests the character again.
                --p;
                if (c == '&')
                {
                    readEntity();
                    continue;
                }
                for (;;)
                {
                    const auto ch = *p;
                    if (ch == quote)
                    {
                        ++p;
                        return;
                    }
                    if (ch == '&')
                        break;
                    if (ch == 0)
                    {
                        outOfData = true;
                        break;
                    }
                    ++p;
                }
            }
        }

        // Reads a tag from its "<" to the end of its attributes and leaves the cursor on the first
        // content of a parent.
        Head readElementHead()
        {
            skipWhiteSpace();
            if (outOfData || *p != '<')
                return Head::none;
            ++p;
            auto end = endOfToken (p);
            if (end == p)
            {
                // A name may be separated from its "<", as in "< a>", so it gets a second try
                // after white space.
                skipWhiteSpace();
                end = endOfToken (p);
                if (end == p)
                    return Head::none;
            }
            p = end;

            for (;;)
            {
                skipWhiteSpace();
                const auto c = *p;
                if (c == '/' && p[1] == '>')
                {
                    p += 2;
                    return Head::leaf;
                }
                if (c == '>')
                {
                    ++p;
                    return Head::parent;
                }
                // This also ends the loop at the end of the text, where c is zero. A broken head
                // adds no level, and the scan goes on from where it stopped.
                if (! isIdentifierChar (c))
                    return Head::leaf;

                p = endOfToken (p);
                skipWhiteSpace();
                if (readNextChar() != '=')
                    return Head::leaf;
                skipWhiteSpace();
                if (*p != '"' && *p != '\'')
                    return Head::leaf;
                readQuotedString();
                if (unsafe)
                    return Head::none;
            }
        }

        // Handles one piece of an open element's content: a child's head, a closing tag, a CDATA
        // block or a run of text. Content of a child is not read here; enter makes the next call
        // work one level deeper.
        Step childStep()
        {
            // Leading white space and comments may turn out to belong to text, so the start is
            // kept to roll back to.
            const auto before = p;
            skipWhiteSpace();
            // outOfData is never cleared, so after the text runs out each level still open leaves
            // in turn and the depth loop ends.
            if (outOfData)
                return Step::leave;

            if (*p == '<')
            {
                if (p[1] == '/')
                {
                    // The name is not compared with the opening one. With no ">" left the cursor
                    // stays put, and the enclosing levels leave at the same place.
                    if (const int close = p.indexOf ((juce_wchar) '>'); close >= 0)
                        p += close + 1;
                    return Step::leave;
                }
                if (p[1] == '!' && juce::CharacterFunctions::compareUpTo (p + 2, CharPointer_ASCII ("[CDATA["), 7) == 0)
                {
                    // Skips the nine characters of "<![CDATA[". Markup inside the block is plain
                    // text and adds no depth.
                    p += 9;
                    for (;; ++p)
                    {
                        if (*p == 0)
                        {
                            outOfData = true;
                            break;
                        }
                        if (*p == ']' && p[1] == ']' && p[2] == '>')
                        {
                            p += 3;
                            break;
                        }
                    }
                    return Step::next;
                }
                switch (readElementHead())
                {
                    case Head::none: return Step::leave;
                    case Head::leaf: return Step::next;
                    case Head::parent: return Step::enter;
                }
            }

            // Text runs to the next "<" that does not open a comment. In "hi<!--x-->yo<b>" one
            // call passes "hi", the comment and "yo", and the next call enters b.
            p = before;
            for (;;)
            {
                const auto c = *p;
                if (c == '<')
                {
                    if (p[1] == '!' && p[2] == '-' && p[3] == '-')
                    {
                        p += 4;
                        const int close = p.indexOf (CharPointer_ASCII ("-->"));
                        if (close < 0)
                        {
                            outOfData = true;
                            return Step::leave;
                        }
                        p += close + 3;
                        continue;
                    }
                    // Text that begins with a processing instruction followed by more text:
                    // the parser skips the instruction as white space, rolls back to it as
                    // text, stops at its "<" and starts again, for ever. Refuse it.
                    if (p == before)
                    {
                        unsafe = true;
                        return Step::leave;
                    }
                    return Step::next;
                }
                if (c == 0)
                {
                    outOfData = true;
                    return Step::leave;
                }
                if (c == '&')
                {
                    readEntity();
                    if (unsafe)
                        return Step::leave;
                    continue;
                }
                for (;; ++p)
                {
                    auto next = *p;
                    if (next == '\r' && p[1] == '\n')
                        continue;
                    if (next == '<' || next == '&')
                        break;
                    if (next == 0)
                    {
                        outOfData = true;
                        return Step::leave;
                    }
                }
            }
        }

        Ptr p;
        // Set when the text ends too early; this alone does not refuse the document.
        bool outOfData = false;
        // Set when the text must be refused; it stops the depth loop and turns the result of
        // isSafe to false.
        bool unsafe = false;
    };
} // namespace

std::unique_ptr<juce::XmlElement> parseUntrustedXml (const juce::String& text)
{
    // A plain search, so the word is refused even inside a comment or CDATA. The scan's handling
    // of unknown entities relies on there being no DTD.
    if (text.containsIgnoreCase ("<!DOCTYPE"))
        return nullptr;
    // A malformed UTF-8 sequence is stepped over by different amounts by JUCE's decoding
    // and by its pointer increment, which walks past the end of the text: refuse it.
    if (! juce::CharPointer_UTF8::isValidString (text.toRawUTF8(), std::numeric_limits<int>::max()))
        return nullptr;
    // Has to follow the UTF-8 check, since the scan moves with the same pointer increment, and
    // precede the parse, whose recursion it limits.
    if (! DepthScan (text).isSafe())
        return nullptr;
    return juce::parseXML (text);
}

std::unique_ptr<juce::XmlElement> parseUntrustedXml (const void* data, size_t size)
{
    auto* bytes = static_cast<const char*> (data);
    // The mark is removed before the size test, so data holding nothing else counts as empty.
    if (size >= 3 && (unsigned char) bytes[0] == 0xef && (unsigned char) bytes[1] == 0xbb && (unsigned char) bytes[2] == 0xbf)
    {
        bytes += 3;
        size -= 3;
    }
    if (size == 0 || (std::int64_t) size > kMaxXmlFileBytes)
        return nullptr;

    // JUCE's UTF-8 decoder reads up to three bytes past a cut-off sequence: give it zeros to stop on.
    juce::HeapBlock<char> padded (size + 4, true);
    std::memcpy (padded.get(), bytes, size);
    return parseUntrustedXml (juce::String::fromUTF8 (padded.get(), (int) size));
}

std::unique_ptr<juce::XmlElement> readUntrustedXmlFile (const juce::File& file)
{
    std::error_code error;
    const std::filesystem::path path (file.getFullPathName().toStdString());
    // Turns away missing paths, directories and devices before anything is opened. The error_code
    // overloads report failure without throwing.
    if (! std::filesystem::is_regular_file (path, error))
        return nullptr;
    const auto size = std::filesystem::file_size (path, error);
    // Refuses a file by its reported size, before memory is spent on its contents.
    if (error || size == 0 || size > (std::uintmax_t) kMaxXmlFileBytes)
        return nullptr;

    juce::FileInputStream in (file);
    if (! in.openedOk())
        return nullptr;
    juce::MemoryBlock data;
    // One byte more than allowed shows a file that grew since its size was read.
    in.readIntoMemoryBlock (data, kMaxXmlFileBytes + 1);
    if ((std::int64_t) data.getSize() > kMaxXmlFileBytes)
        return nullptr;
    return parseUntrustedXml (data.getData(), data.getSize());
}
} // namespace korvel::sets
