/*
 * Tests how a FuzzProcessor saves its parameters into a binary block and what it does when handed
 * one back. A block is an eight-byte header, XML text and a zero byte, and the helpers at the top
 * build and unpack that layout so that tests can edit the text in between. The usual path is to
 * move one processor off its defaults, take its state, alter the text, restore it into a second
 * processor and compare parameter values. A block must load whole or leave the processor
 * untouched, and a successful restore also makes the next audio block reset the engine. The last
 * test feeds non-finite host values through the same save and restore path.
 */
#include "PluginProcessor.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <functional>

using namespace testhelpers;

namespace
{
// Wraps XML text the way the processor's own writer does: magic, length, text, a zero byte.
juce::MemoryBlock wrap (const juce::String& text)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    // JUCE's writeInt is little-endian on every platform, so this goes out as the bytes 56 43 32
    // 21, the order BlockLayoutIsExact looks for.
    out.writeInt (0x21324356);
    // The length counts UTF-8 bytes, not characters, and leaves out the final zero. "hello there"
    // gives 11, and the whole block is then 4 + 4 + 11 + 1 = 20 bytes.
    out.writeInt ((int) text.getNumBytesAsUTF8());
    out << text;
    out.writeByte (0);
    return block;
}

// Undoes wrap by position alone: it skips the 8 header bytes and drops the zero at the end, hence
// the 9. The length field is not consulted, so the block must be a complete one of at least 9
// bytes, as stateOf returns.
juce::String xmlText (const juce::MemoryBlock& block)
{
    return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 9);
}

void restore (FuzzProcessor& processor, const juce::MemoryBlock& block)
{
    // This is the entry point a host uses and it returns nothing, so callers judge the outcome by
    // parameter values. Tests that need a yes or no call restoreState directly.
    processor.setStateInformation (block.getData(), (int) block.getSize());
}

// A state with every value off its default, so that any change shows.
void moveEverything (FuzzProcessor& processor)
{
    // The momentary controls engage, dive and panic are left out on purpose: they are not kept in
    // a state, so each test that cares sets them itself. A new stored parameter needs an entry
    // here, with a value other than its default, or the round-trip tests could pass without really
    // covering it.
    const std::pair<const char*, float> values[] = {
        { "x", 0.8f },     { "y", 0.1f },    { "fuzz", 0.9f },      { "starve", 0.6f }, { "gate", 0.7f },
        { "howl", 0.05f }, { "sub", 0.4f },  { "motion", 0.9f },    { "mix", 0.5f },    { "output", -20.0f },
        { "latch", 1.0f }, { "free", 1.0f }, { "invert", 1.0f },    { "roam", 1.0f },   { "mode", 3.0f },
        { "ccX", 74.0f },  { "ccY", 0.0f },  { "ccTouch", 188.0f }, { "ccDive", 5.0f }, { "ccPanic", 255.0f },
    };
    for (const auto& [parameterId, value] : values)
        processor.set (parameterId, value);
}
} // namespace

// Pins the saved format byte for byte, because sessions already stored by hosts depend on it. Two
// values are set explicitly and the rest show the defaults, so changing a default, an ID or the
// number formatting fails here.
TEST (State, BlockLayoutIsExact)
{
    FuzzProcessor processor;
    processor.set ("x", 0.5f);
    processor.set ("ccTouch", 188.0f);
    const auto block = stateOf (processor);

    const auto* bytes = static_cast<const unsigned char*> (block.getData());
    // Has to stop the test on failure: the indexing below needs the header, and the unsigned size
    // minus 9 would wrap round to a huge number for a shorter block.
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (bytes[0], 0x56);
    EXPECT_EQ (bytes[1], 0x43);
    EXPECT_EQ (bytes[2], 0x32);
    EXPECT_EQ (bytes[3], 0x21);
    // Assembled byte by byte, lowest first, so the check does not depend on the byte order of the
    // machine running it. For example, 2C 01 00 00 gives 0x2C + (1 << 8) = 300.
    const auto length =
        (size_t) bytes[4] | ((size_t) bytes[5] << 8) | ((size_t) bytes[6] << 16) | ((size_t) bytes[7] << 24);
    EXPECT_EQ (length, block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    // The parameter tree keeps its children sorted by ID; floats are written at double precision.
    const juce::String expected = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <GNARLBOX>"
                                  "<PARAM id=\"ccDive\" value=\"-1.0\"/>"
                                  "<PARAM id=\"ccPanic\" value=\"-1.0\"/>"
                                  "<PARAM id=\"ccTouch\" value=\"188.0\"/>"
                                  "<PARAM id=\"ccX\" value=\"-1.0\"/>"
                                  "<PARAM id=\"ccY\" value=\"-1.0\"/>"
                                  "<PARAM id=\"dive\" value=\"0\"/>"
                                  "<PARAM id=\"engage\" value=\"0\"/>"
                                  "<PARAM id=\"free\" value=\"0.0\"/>"
                                  "<PARAM id=\"fuzz\" value=\"0.550000011920929\"/>"
                                  "<PARAM id=\"gate\" value=\"0.2000000029802322\"/>"
                                  "<PARAM id=\"howl\" value=\"0.300000011920929\"/>"
                                  "<PARAM id=\"invert\" value=\"0.0\"/>"
                                  "<PARAM id=\"latch\" value=\"0.0\"/>"
                                  "<PARAM id=\"mix\" value=\"1.0\"/>"
                                  "<PARAM id=\"mode\" value=\"0.0\"/>"
                                  "<PARAM id=\"motion\" value=\"0.25\"/>"
                                  "<PARAM id=\"output\" value=\"-9.0\"/>"
                                  "<PARAM id=\"panic\" value=\"0\"/>"
                                  "<PARAM id=\"roam\" value=\"0.0\"/>"
                                  "<PARAM id=\"starve\" value=\"0.300000011920929\"/>"
                                  "<PARAM id=\"sub\" value=\"0.1000000014901161\"/>"
                                  "<PARAM id=\"x\" value=\"0.5\"/>"
                                  "<PARAM id=\"y\" value=\"0.25\"/>"
                                  "</GNARLBOX>";
    EXPECT_EQ (xmlText (block), expected);
}

// Covers both directions separately: the writer must store "0" even while the live value is 1, and
// the reader must ignore a stored "1". Testing only a round trip would hide a fault in one side
// behind the other.
TEST (State, MomentaryControlsAreStoredAndRestoredOff)
{
    FuzzProcessor processor;
    moveEverything (processor);
    for (auto* momentary : { "engage", "dive", "panic" })
        processor.set (momentary, 1.0f);

    const auto text = xmlText (stateOf (processor));
    for (auto* momentary : { "engage", "dive", "panic" })
        EXPECT_TRUE (text.contains ("<PARAM id=\"" + juce::String (momentary) + "\" value=\"0\"/>")) << momentary;
    EXPECT_EQ (raw (processor, "engage"), 1.0f) << "saving leaves the live parameters alone";

    // A block written elsewhere with the momentary controls on restores them off.
    auto engaged = text.replace ("id=\"engage\" value=\"0\"", "id=\"engage\" value=\"1\"")
                       .replace ("id=\"dive\" value=\"0\"", "id=\"dive\" value=\"1\"")
                       .replace ("id=\"panic\" value=\"0\"", "id=\"panic\" value=\"1\"");
    // A fresh processor, so a 1 in any of the three values below could only have come from the
    // block.
    FuzzProcessor other;
    restore (other, wrap (engaged));
    EXPECT_EQ (raw (other, "engage"), 0.0f);
    EXPECT_EQ (raw (other, "dive"), 0.0f);
    EXPECT_EQ (raw (other, "panic"), 0.0f);
}

TEST (State, RoundTripKeepsEverythingElse)
{
    FuzzProcessor source;
    moveEverything (source);
    source.set ("engage", 1.0f);
    const auto block = stateOf (source);

    FuzzProcessor target;
    // Switched on beforehand so that the comparison proves the restore turns engage off, rather
    // than merely leaving it at its default.
    target.set ("engage", 1.0f);
    restore (target, block);

    auto expected = parameterValues (source);
    // parameterValues lists values in the order of FuzzProcessor::id, so 10 is the position of
    // engage. Reordering the parameters means changing this index and the 10, 15 and 16 used
    // further down.
    expected[10] = 0.0f; // engage
    EXPECT_EQ (parameterValues (target), expected);
}

// A restore changes the parameters at once but leaves the engine's reset to the next processBlock
// call. The order of calls matters here: the controls are switched on after the restore, so only a
// reset carried out inside processBlock can turn them off again.
TEST (State, RestoreRequestsResetOnNextBlock)
{
    FuzzProcessor processor;
    processor.prepareToPlay (48000.0, 64);
    moveEverything (processor);
    const auto block = stateOf (processor);

    processor.set ("engage", 1.0f);
    // Runs the engine engaged first, so that it has something to reset; a freshly prepared one
    // could pass the dry check below without any reset.
    processBlock (processor, 64, 0.2f);
    restore (processor, block);
    // The restore itself put engage back off; switch it on as a host might before the next block.
    processor.set ("engage", 1.0f);
    processor.set ("dive", 1.0f);

    auto buffer = constantBuffer (2, 64, 0.2f);
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);

    EXPECT_EQ (raw (processor, "engage"), 0.0f);
    EXPECT_EQ (raw (processor, "dive"), 0.0f);
    EXPECT_EQ (raw (processor, "mode"), 3.0f) << "other restored values stay";
    // Exact equality is intended: with engage cleared before the audio is rendered, the input of
    // 0.2 must come through unchanged from the very first sample, with no fade or leftover tail.
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ (buffer.getSample (0, i), 0.2f) << "the reset engine runs dry";

    // If the request stayed pending, this second block would clear engage again and the user could
    // never switch it on after loading a state.
    processor.set ("engage", 1.0f);
    processBlock (processor, 64);
    EXPECT_EQ (raw (processor, "engage"), 1.0f) << "the reset request acts once";
}

//==============================================================================
// Blocks that must change nothing at all: no parameter moves, and no reset is requested.
namespace
{
// One way of spoiling a state. make is given the XML text of a good state and returns the complete
// block to restore, header included, so a case can damage the header, the text or the length.
// Cases that need no good text ignore the argument.
struct BadState
{
    const char* name;
    std::function<juce::MemoryBlock (const juce::String& goodText)> make;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// BadState. Without it, a failing case would be shown as a dump of the struct's bytes instead of
// its name.
void PrintTo (const BadState& s, std::ostream* os) { *os << s.name; }
} // namespace

class RejectedState : public ::testing::TestWithParam<BadState>
{
};

// Runs once for each BadState. The source's values differ from the processor's, for example x at
// 0.8 against 0.42, so a block that is wrongly accepted, or applied in part before the bad spot is
// found, shows up as a changed value.
TEST_P (RejectedState, ChangesNothing)
{
    FuzzProcessor source;
    moveEverything (source);
    const auto goodText = xmlText (stateOf (source));

    FuzzProcessor processor;
    processor.prepareToPlay (48000.0, 32);
    processor.set ("x", 0.42f);
    processor.set ("engage", 1.0f);
    const auto before = parameterValues (processor);

    const auto block = GetParam().make (goodText);
    restore (processor, block);
    EXPECT_EQ (parameterValues (processor), before);

    // engage serves as the detector for a reset: as RestoreRequestsResetOnNextBlock shows, a
    // pending request would put it back to 0 in this block. Comparing parameters straight after
    // the restore cannot reveal that.
    processBlock (processor, 32);
    EXPECT_EQ (raw (processor, "engage"), 1.0f) << "no reset was requested";
}

namespace
{
// Replaces one stored value. The key ends with the opening quote, so start is the first character
// of the value and end the quote that closes it. The new value goes in without escaping, which
// lets cases insert entities and control characters. The ID must be present in the text.
juce::MemoryBlock withValue (const juce::String& text, const char* parameterId, const char* value)
{
    const auto key = "<PARAM id=\"" + juce::String (parameterId) + "\" value=\"";
    const auto start = text.indexOf (key) + key.length();
    const auto end = text.indexOf (start, "\"");
    return wrap (text.substring (0, start) + value + text.substring (end));
}

// Does the same as wrap but from a std::string, so bytes that are not valid UTF-8 reach the block
// exactly as given instead of passing through juce::String.
juce::MemoryBlock wrapBytes (const std::string& text)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt (0x21324356);
    out.writeInt ((int) text.size());
    out.write (text.data(), text.size());
    out.writeByte (0);
    return block;
}

// Raw bytes (not necessarily UTF-8) inside a comment of an otherwise good state.
juce::MemoryBlock withRawBytes (const juce::String& good, const char* raw)
{
    // The comment goes just before the first PARAM, inside the root, where an ordinary comment is
    // accepted. A rejection is therefore due to the bytes themselves and not to where they stand.
    const auto text = good.toStdString();
    const auto at = text.find ("<PARAM");
    return wrapBytes (text.substr (0, at) + "<!-- " + raw + " -->" + text.substr (at));
}

juce::MemoryBlock bytes (std::initializer_list<int> values)
{
    juce::MemoryBlock block;
    for (auto v : values)
        block.append (&v, 1);
    return block;
}

// Cuts the block after keepTextBytes bytes of text, which also loses the final zero. With 1000
// bytes of text and 500 kept, the block is 508 bytes long; its length field still says 1000, or
// 500 if fixLength is set. That separates text that is cut from a length that disagrees.
juce::MemoryBlock truncated (const juce::String& text, int keepTextBytes, bool fixLength)
{
    auto block = wrap (text);
    block.setSize (8 + (size_t) keepTextBytes);
    if (fixLength)
    {
        // The raw copy below does no conversion, so the number is put into little-endian order
        // first, matching what writeInt produced at offset 4.
        const auto length = juce::ByteOrder::swapIfBigEndian ((juce::uint32) keepTextBytes);
        block.copyFrom (&length, 4, 4);
    }
    return block;
}
} // namespace

// Each case spoils one thing and keeps the rest good, so it fails for its own reason: "&#48;.1"
// would decode to the valid number 0.1, and is refused for the reference alone. A replace that no
// longer matches leaves a good state, which loads and fails the test, so cases cannot quietly go
// stale when the format changes. Several cases have an accepted neighbour in the tests below,
// which together mark where the limit lies.
INSTANTIATE_TEST_SUITE_P (
    Blocks,
    RejectedState,
    ::testing::Values (
        BadState { "empty", [] (const juce::String&) { return juce::MemoryBlock(); } },
        BadState { "eight bytes",
                   [] (const juce::String&) {
                       // A correct magic and a declared length of 1, but no text at all: the block
                       // ends with its header.
                       return bytes ({ 0x56, 0x43, 0x32, 0x21, 1, 0, 0, 0 });
                   } },
        BadState { "bad magic",
                   [] (const juce::String& good)
                   {
                       auto b = wrap (good);
                       // The first byte of a good block is 0x56, so a difference of one in a
                       // single byte must be enough for rejection.
                       static_cast<char*> (b.getData())[0] = 0x57;
                       return b;
                   } },
        BadState { "zero length",
                   [] (const juce::String& good)
                   {
                       // The text itself stays in place and intact; only the field at offset 4 is
                       // cleared, so the declared length has to be looked at.
                       auto b = wrap (good);
                       juce::uint32 zero = 0;
                       b.copyFrom (&zero, 4, 4);
                       return b;
                   } },
        BadState { "not xml", [] (const juce::String&) { return wrap ("hello there"); } },
        BadState { "wrong root",
                   [] (const juce::String& good) { return wrap (good.replace ("GNARLBOX", "OTHERBOX")); } },
        BadState { "nan value", [] (const juce::String& good) { return withValue (good, "x", "nan"); } },
        BadState { "nan in engage", [] (const juce::String& good) { return withValue (good, "engage", "NaN"); } },
        BadState { "inf in last param", [] (const juce::String& good) { return withValue (good, "ccPanic", "inf"); } },
        BadState { "minus inf", [] (const juce::String& good) { return withValue (good, "output", "-inf"); } },
        BadState { "overflowing number", [] (const juce::String& good) { return withValue (good, "mix", "1e999"); } },
        BadState { "just past the largest double",
                   [] (const juce::String& good) { return withValue (good, "x", "1e309"); } },
        // Not numbers at all: each would load as 0, for output the loudest setting.
        BadState { "word", [] (const juce::String& good) { return withValue (good, "output", "abc"); } },
        BadState { "empty value", [] (const juce::String& good) { return withValue (good, "output", ""); } },
        BadState { "only spaces", [] (const juce::String& good) { return withValue (good, "fuzz", "  "); } },
        BadState { "boolean word", [] (const juce::String& good) { return withValue (good, "latch", "true"); } },
        BadState { "hexadecimal", [] (const juce::String& good) { return withValue (good, "ccX", "0x10"); } },
        BadState { "number then text", [] (const juce::String& good) { return withValue (good, "mix", "0.5dB"); } },
        BadState { "two numbers", [] (const juce::String& good) { return withValue (good, "mix", "0.5 0.6"); } },
        BadState { "sign alone", [] (const juce::String& good) { return withValue (good, "y", "-"); } },
        BadState { "point alone", [] (const juce::String& good) { return withValue (good, "y", "."); } },
        BadState { "exponent without digits", [] (const juce::String& good) { return withValue (good, "y", "1e"); } },
        BadState { "exponent of more digits than any float has",
                   [] (const juce::String& good)
                   { return withValue (good, "mode", "0e0000000000000000007714605240961990657"); } },
        BadState { "word in a momentary control",
                   [] (const juce::String& good) { return withValue (good, "engage", "on"); } },
        BadState { "truncated mid-element",
                   [] (const juce::String& good) { return truncated (good, good.length() / 2, false); } },
        BadState { "truncated, length fixed",
                   [] (const juce::String& good) { return truncated (good, good.length() / 2, true); } },
        BadState { "unterminated root",
                   [] (const juce::String&) { return wrap ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <GNARLBOX"); } },
        BadState { "root cut before its end tag",
                   [] (const juce::String& good)
                   { return wrap (good.upToLastOccurrenceOf ("</GNARLBOX>", false, false)); } },
        BadState { "processing instruction then text",
                   [] (const juce::String& good)
                   { return wrap (good.replace ("<PARAM id=\"y\"", "<?x?>a<PARAM id=\"y\"")); } },
        BadState { "doctype",
                   [] (const juce::String& good)
                   { return wrap (good.replace ("?> <GNARLBOX>", "?> <!DOCTYPE GNARLBOX []><GNARLBOX>")); } },
        BadState { "character reference", [] (const juce::String& good) { return withValue (good, "x", "&#48;.1"); } },
        BadState { "character reference at the end", [] (const juce::String& good) { return wrap (good + "&#"); } },
        BadState { "control character", [] (const juce::String& good) { return withValue (good, "x", "0.1\x01"); } },
        BadState { "overlong slash", [] (const juce::String& good) { return withRawBytes (good, "\xc0\xaf"); } },
        BadState { "overlong three bytes",
                   [] (const juce::String& good) { return withRawBytes (good, "\xe0\x80\xaf"); } },
        BadState { "overlong four bytes",
                   [] (const juce::String& good) { return withRawBytes (good, "\xf0\x80\x80\xaf"); } },
        BadState { "surrogate", [] (const juce::String& good) { return withRawBytes (good, "\xed\xa0\x80"); } },
        BadState { "past U+10FFFF", [] (const juce::String& good) { return withRawBytes (good, "\xf4\x90\x80\x80"); } },
        BadState { "lone continuation byte", [] (const juce::String& good) { return withRawBytes (good, "\x80"); } },
        BadState { "five-byte lead",
                   [] (const juce::String& good) { return withRawBytes (good, "\xf8\x88\x80\x80\x80"); } },
        BadState { "U+FFFF", [] (const juce::String& good) { return withRawBytes (good, "\xef\xbf\xbf"); } },
        BadState { "sequence cut at the end",
                   [] (const juce::String& good) { return wrapBytes (good.toStdString() + "\xe2\x82"); } },
        BadState { "comment inside the root's start tag",
                   [] (const juce::String&)
                   { return wrap ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <GNARLBOX <!-- </GNARLBOX>"); } },
        BadState { "unterminated comment",
                   [] (const juce::String& good)
                   { return wrap (good.replace ("<PARAM id=\"y\"", "<!-- <PARAM id=\"y\"")); } },
        BadState { "double hyphen in a comment",
                   [] (const juce::String& good)
                   { return wrap (good.replace ("<GNARLBOX>", "<GNARLBOX><!-- a -- b -->")); } },
        BadState { "comment before the declaration",
                   [] (const juce::String& good) { return wrap ("<!-- hi -->" + good); } },
        BadState { "mismatched end tag",
                   [] (const juce::String& good) { return wrap (good.replace ("</GNARLBOX>", "</GNARLBOXES>")); } },
        BadState { "element left open inside the root",
                   [] (const juce::String& good)
                   { return wrap (good.replace ("<PARAM id=\"y\"", "<A><PARAM id=\"y\"")); } },
        BadState { "text after the root", [] (const juce::String& good) { return wrap (good + " x"); } },
        BadState { "second root", [] (const juce::String& good) { return wrap (good + "<GNARLBOX/>"); } },
        BadState { "cdata",
                   [] (const juce::String& good)
                   { return wrap (good.replace ("<GNARLBOX>", "<GNARLBOX><![CDATA[x]]>")); } },
        BadState { "unknown entity", [] (const juce::String& good) { return withValue (good, "x", "&zero;"); } },
        BadState { "attributes without space between",
                   [] (const juce::String& good) { return wrap (good.replace ("id=\"y\" value", "id=\"y\"value")); } },
        BadState { "nested 17 deep",
                   [] (const juce::String& good)
                   {
                       // The root counts as the first level, so 16 elements inside it make 17.
                       // HandEditedStatesAreRead uses 15 inside the root, 16 levels in all, and
                       // expects that to load.
                       return wrap (good.replace ("<GNARLBOX>",
                                                  "<GNARLBOX>" + juce::String::repeatedString ("<A>", 16)
                                                      + juce::String::repeatedString ("</A>", 16)));
                   } },
        BadState { "over 64 KiB", [] (const juce::String& good) {
                      // 17000 elements of 4 bytes are 68000 bytes, above the 65536 in 64 KiB. They
                      // are siblings rather than nested, so the depth limit plays no part.
                      return wrap (
                          good.replace ("<GNARLBOX>", "<GNARLBOX>" + juce::String::repeatedString ("<A/>", 17000)));
                  } }));

// Every value the plug-in writes reads back: JUCE writes small magnitudes with an exponent ("1.0e-06").
TEST (State, EveryWrittenValueRestores)
{
    // Goes through the parameters by index, so a new one is covered without touching this test.
    // For each, ten points of its range are written, restored and compared, including fractions
    // small enough to need an exponent and 1/3, which has no short decimal form.
    for (int index = 0; index < FuzzProcessor::numParameters; ++index)
    {
        const auto* parameterId = FuzzProcessor::id (index);
        FuzzProcessor probe;
        const auto& range = probe.parameterTree.getParameter (parameterId)->getNormalisableRange();
        const auto span = range.end - range.start;

        for (const auto fraction : { 0.0f, 1.0e-7f, 1.0e-6f, 1.0e-5f, 3.0e-5f, 1.0e-3f, 0.1f, 1.0f / 3.0f, 0.5f, 1.0f })
        {
            FuzzProcessor source;
            moveEverything (source);
            source.set (parameterId, range.start + fraction * span);
            // A range that crosses zero does not get near it from its start, so tiny values of
            // both signs are made directly: fraction 0 gives -1e-5, 0.5 gives 0 and 1 gives 1e-5.
            if (range.start < 0.0f && range.end > 0.0f) // also just either side of zero
                source.set (parameterId, (fraction - 0.5f) * 2.0e-5f);
            const auto block = stateOf (source);

            FuzzProcessor target;
            EXPECT_TRUE (target.restoreState (block.getData(), (int) block.getSize()))
                << parameterId << " at " << fraction << ":\n"
                << xmlText (block);
            // Taken from the source after setting rather than from the requested number, so any
            // rounding by the parameter's range is already included and the comparison can be
            // exact.
            auto expected = parameterValues (source);
            expected[10] = expected[15] = expected[16] = 0.0f; // engage, dive, panic
            EXPECT_EQ (parameterValues (target), expected) << parameterId << " at " << fraction;
        }
    }
}

// States a person edited: well-formed, with line breaks, tabs, comments and any valid UTF-8.
TEST (State, HandEditedStatesAreRead)
{
    FuzzProcessor source;
    moveEverything (source);
    const auto good = xmlText (stateOf (source));
    // Splits the text after the declaration: body starts at the root tag, while declaration keeps
    // the "?> " with its space. Joining the two gives the original text again, which lets variants
    // put something between them or leave the declaration out.
    const auto body = good.fromFirstOccurrenceOf ("?> ", false, false);
    const auto declaration = good.upToFirstOccurrenceOf ("?> ", true, false);

    // Every variant changes only layout or content that carries no parameter, so all of them must
    // restore the same values as the untouched text.
    const std::pair<const char*, juce::String> variants[] = {
        { "pretty-printed by JUCE", juce::parseXML (good)->toString() },
        { "line breaks and tabs", good.replace ("<PARAM", "\n\t<PARAM").replace ("/>", "\n\t\t/>") },
        { "CRLF line breaks", good.replace ("<PARAM", "\r\n  <PARAM").replace ("</GNARLBOX>", "\r\n</GNARLBOX>\r\n") },
        { "space inside tags",
          good.replace ("<PARAM id", "<PARAM   id").replace ("\"/>", "\" />").replace ("id=", "id = ") },
        { "comments around and inside the root",
          declaration + "\n<!-- my favourite -->\n" + body.replace ("<PARAM id=\"y\"", "<!--y--><PARAM id=\"y\"")
              + "\n<!-- end -->\n" },
        { "empty comment and hyphens in one", good.replace ("<GNARLBOX>", "<GNARLBOX><!----><!-- a-b -c- -->") },
        { "UTF-8 in comments and an extra attribute",
          good.replace ("<GNARLBOX>", juce::String::fromUTF8 ("<GNARLBOX note=\"Grüße ✓ 𝄞 ÿ\"><!-- ÄÖÜ — €100 -->")) },
        { "text in the root", good.replace ("<PARAM id=\"y\"", "hand-edited<PARAM id=\"y\"") },
        { "entities and single quotes", good.replace ("<GNARLBOX>", "<GNARLBOX note='&lt;&amp;&gt;&quot;&apos;'>") },
        { "no declaration, leading space", "  \n" + body },
        { "nested 16 deep",
          good.replace ("<GNARLBOX>",
                        "<GNARLBOX>" + juce::String::repeatedString ("<A>", 15)
                            + juce::String::repeatedString ("</A>", 15)) },
    };

    for (const auto& [name, text] : variants)
    {
        // Starts from defaults for every variant, so values restored by an earlier one cannot hide
        // a failure. No positions need zeroing in the comparison because the source's momentary
        // controls were never switched on.
        FuzzProcessor target;
        restore (target, wrap (text));
        EXPECT_EQ (parameterValues (target), parameterValues (source)) << name << ":\n" << text;
    }
}

TEST (State, AcceptedVariants)
{
    FuzzProcessor source;
    moveEverything (source);
    const auto goodText = xmlText (stateOf (source));

    // A PARAM without a value does not stop the restore.
    {
        FuzzProcessor processor;
        // start is the beginning of the y element and end its own "/>", so the splice below
        // removes just the value attribute and leaves <PARAM id="y"/>. What y itself becomes is
        // deliberately not checked.
        const auto start = goodText.indexOf ("<PARAM id=\"y\"");
        const auto end = goodText.indexOf (start, "/>");
        ASSERT_GT (start, 0);
        restore (processor, wrap (goodText.substring (0, start) + "<PARAM id=\"y\"" + goodText.substring (end)));
        EXPECT_EQ (raw (processor, "mode"), 3.0f);
        EXPECT_FLOAT_EQ (raw (processor, "x"), 0.8f);
    }
    // A declared length beyond the block is read up to the block's end, as before.
    {
        FuzzProcessor processor;
        auto block = wrap (goodText);
        // The text is plain ASCII, so its character count equals its byte count. An overlong
        // length alone is thus no reason to refuse a block; the truncated cases above are refused
        // because their XML is incomplete.
        const auto length = juce::ByteOrder::swapIfBigEndian ((juce::uint32) goodText.length() + 100);
        block.copyFrom (&length, 4, 4);
        restore (processor, block);
        EXPECT_EQ (raw (processor, "mode"), 3.0f);
    }
    // Numbers as a person may type them: a plus sign, an exponent, no leading digit, space around.
    for (const auto& [text, expected] : std::initializer_list<std::pair<const char*, float>> {
             { "+0.25", 0.25f }, { "2.5E-1", 0.25f }, { ".25", 0.25f }, { " 0.25 ", 0.25f }, { "1.", 1.0f } })
    {
        FuzzProcessor processor;
        const auto block = withValue (goodText, "x", text);
        EXPECT_TRUE (processor.restoreState (block.getData(), (int) block.getSize())) << text;
        // Exact comparison works because 0.25 and 1 have exact float representations. Checking
        // mode as well shows that the rest of the state was applied too.
        EXPECT_EQ (raw (processor, "x"), expected) << text;
        EXPECT_EQ (raw (processor, "mode"), 3.0f) << text;
    }
    // Text without the declaration is still our format.
    {
        FuzzProcessor processor;
        restore (processor, wrap (goodText.fromFirstOccurrenceOf ("?> ", false, false)));
        EXPECT_EQ (raw (processor, "ccTouch"), 188.0f);
    }
}

//==============================================================================
// A host may hand a parameter NaN or an infinity: JUCE's LV2 wrapper converts the value from the
// parameter's own units, the VST3 wrapper passes a normalised one. Neither may reach the audio
// thread or a saved state, nor cost the other values.
TEST (State, NonFiniteHostValuesNeverReachTheSavedState)
{
    const float poisons[] = { std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity() };

    // One way for a host to write a parameter. The functions capture nothing, so plain function
    // pointers are enough, and each row of the table can be named in the failure trace.
    struct HostPath
    {
        const char* name;
        void (*write) (juce::RangedAudioParameter&, float);
    };
    const HostPath paths[] = {
        { "own units, converted",
          [] (juce::RangedAudioParameter& p, float v) { p.setValueNotifyingHost (p.convertTo0to1 (v)); } },
        { "normalised, notifying", [] (juce::RangedAudioParameter& p, float v) { p.setValueNotifyingHost (v); } },
        { "normalised, silent", [] (juce::RangedAudioParameter& p, float v) { p.setValue (v); } },
    };

    // Every parameter is tried with every poison over every path, each time with a fresh source,
    // so one write cannot affect the next.
    for (int index = 0; index < FuzzProcessor::numParameters; ++index)
    {
        for (const auto poison : poisons)
        {
            for (const auto& path : paths)
            {
                const auto* parameterId = FuzzProcessor::id (index);
                SCOPED_TRACE (juce::String (parameterId) + " <- " + juce::String (poison) + ", " + path.name);

                FuzzProcessor source;
                moveEverything (source);
                const auto before = parameterValues (source);
                auto& parameter = *source.parameterTree.getParameter (parameterId);

                path.write (parameter, poison);

                // NaN leaves the last value; an infinity is that or, where JUCE's range clamps
                // it, the range's end on its side.
                const auto now = raw (source, parameterId);
                const auto& range = parameter.getNormalisableRange();
                // Checks both the value in the parameter's own units and the normalised one the
                // parameter object reports, since a non-finite number could linger in either.
                // These stop the test because the comparisons below are meaningless otherwise.
                ASSERT_TRUE (std::isfinite (now));
                ASSERT_TRUE (std::isfinite (parameter.getValue()));
                if (std::isnan (poison))
                    EXPECT_EQ (now, before[(size_t) index]);
                else
                    EXPECT_TRUE (std::equal_to<float>() (now, before[(size_t) index])
                                 || std::equal_to<float>() (now, poison > 0 ? range.end : range.start))
                        << now;

                // Only the poisoned position may differ from before, and only by the amount just
                // accepted; any other change means the write spilled into another parameter.
                auto expected = before;
                expected[(size_t) index] = now;
                EXPECT_EQ (parameterValues (source), expected);

                const auto block = stateOf (source);
                const auto text = xmlText (block);
                // Searches the whole text, tags and IDs included, so this relies on no parameter
                // ID containing "nan" or "inf".
                EXPECT_FALSE (text.containsIgnoreCase ("nan") || text.containsIgnoreCase ("inf")) << text;

                FuzzProcessor target;
                restore (target, block);
                // An infinity may have been clamped to the top of a momentary control's range and
                // switched it on. Saving still stores it as off, so the target is expected to hold
                // 0 there.
                expected[10] = expected[15] = expected[16] = 0.0f; // engage, dive, panic
                EXPECT_EQ (parameterValues (target), expected);
            }
        }
    }

    // Values set by the processor's own callers: not finite, not taken.
    FuzzProcessor processor;
    processor.set ("mix", 0.5f);
    processor.set ("mix", std::numeric_limits<float>::quiet_NaN());
    processor.set ("ccTouch", -std::numeric_limits<float>::infinity());
    EXPECT_EQ (raw (processor, "mix"), 0.5f);
    // A fresh processor has ccTouch at -1, the default seen in BlockLayoutIsExact, and the refused
    // infinity must leave it there.
    EXPECT_EQ (raw (processor, "ccTouch"), -1.0f);
}
