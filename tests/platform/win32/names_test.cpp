// Windows names as pure computation, run natively as well as under Wine: how
// a name crosses the seam, and which names are opened, refused or prefixed.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/win32/names.h"

namespace {

using namespace platform::win32;

// Tests the name conversions of platform::win32 as plain computation: every UTF-16 name must
// round-trip through its WTF-8 spelling, malformed bytes must be refused by both utf16_from_wtf8
// and take_given, and to_open must keep, prefix or refuse a name once take_given has said how it
// is taken. This hex writes each byte as two uppercase hex digits and a space, so "\xC2\x80"
// prints as "C2 80 ". The tests compare these texts rather than raw strings, so a failure shows
// exactly which byte differs.
std::string hex(std::string_view bytes)
{
    std::string text;
    for (char const byte : bytes) {
        constexpr std::string_view digits = "0123456789ABCDEF";
        auto const value = static_cast<unsigned char>(byte);
        text += digits[value >> 4];
        text += digits[value & 0xF];
        text += ' ';
    }
    return text;
}

// Writes each UTF-16 unit in decimal, not hex, followed by a space, so a lone 0xD800 shows as
// 55296.
std::string hex(std::u16string_view units)
{
    std::string text;
    for (char16_t const unit : units)
        text += std::to_string(unit) + ' ';
    return text;
}

// Each UTF-16 name and its one WTF-8 spelling, both ways.
struct SpellingCase {
    char const* name;
    std::u16string utf16;
    std::string wtf8;
};

// WTF-8 spells a lone surrogate with the same three-byte form as any other value: 0xD800 is 1101
// 1000 0000 0000, which packs into 1110 1101, 10 100000, 10 000000, that is ED A0 80. A lead
// followed by a trail is a pair and takes four bytes. A trail followed by a lead is two lone
// units.
SpellingCase const spelling_cases[] = {
    { "Ascii", u"a.txt", "a.txt" },
    { "LastOfOneByte", u"\u007F", "\x7F" },
    { "FirstOfTwoBytes", u"\u0080", "\xC2\x80" },
    { "LastOfTwoBytes", u"\u07FF", "\xDF\xBF" },
    { "FirstOfThreeBytes", u"\u0800", "\xE0\xA0\x80" },
    { "LastOfThreeBytes", u"\uFFFF", "\xEF\xBF\xBF" },
    { "FirstPair", u"\U00010000", "\xF0\x90\x80\x80" },
    // A pair whose trail surrogate is the last one of its range.
    { "PairEndingInTheLastTrail", u"\U0001F3FF", "\xF0\x9F\x8F\xBF" },
    { "LastPair", u"\U0010FFFF", "\xF4\x8F\xBF\xBF" },
    { "LoneLeadSurrogate", std::u16string { u'x', char16_t(0xD800), u'y' }, "x\xED\xA0\x80y" },
    { "LoneLastLeadSurrogate", std::u16string { char16_t(0xDBFF) }, "\xED\xAF\xBF" },
    { "LoneFirstTrailSurrogate", std::u16string { char16_t(0xDC00) }, "\xED\xB0\x80" },
    { "LoneLastTrailSurrogate", std::u16string { char16_t(0xDFFF) }, "\xED\xBF\xBF" },
    { "TrailBeforeLeadIsNoPair", std::u16string { char16_t(0xDC00), char16_t(0xD800) }, "\xED\xB0\x80\xED\xA0\x80" },
    { "LeadAtTheEnd", std::u16string { u'a', char16_t(0xD83D) }, "a\xED\xA0\xBD" },
};

void PrintTo(SpellingCase const& row, std::ostream* out) { *out << row.name; }

class Spelling : public testing::TestWithParam<SpellingCase> {};

// The reverse conversion must succeed for every row, because each WTF-8 string here is the one
// spelling of its UTF-16.
TEST_P(Spelling, CrossesTheSeamBothWays)
{
    EXPECT_EQ(hex(wtf8_from_utf16(GetParam().utf16)), hex(GetParam().wtf8));
    std::u16string back;
    EXPECT_TRUE(utf16_from_wtf8(GetParam().wtf8, back));
    EXPECT_EQ(hex(back), hex(GetParam().utf16));
}

INSTANTIATE_TEST_SUITE_P(
    Names, Spelling, testing::ValuesIn(spelling_cases), [](auto const& info) { return std::string(info.param.name); });

// Bytes that no UTF-16 name is spelt as: refused, never mended.
struct RefusedCase {
    char const* name;
    std::string bytes;
};

// Each row breaks one rule. Overlong forms spend more bytes than their value needs. F4 90 starts a
// value above 0x10FFFF. Two three-byte halves that would form a pair must be written as one
// four-byte sequence, so they are refused rather than joined.
RefusedCase const refused_cases[] = {
    { "LoneContinuationByte", "a\x80" },
    { "ByteOfAnotherCodePage", "caf\xE9" },
    { "CutTwoByteSequence", "a\xC3" },
    { "CutFourByteSequence", "\xF0\x9F\x8F" },
    { "LeadWhereAContinuationBelongs", "\xC3\xC3" },
    { "AsciiWhereAContinuationBelongs", "\xE2\x82z" },
    { "OverlongTwoBytes", "\xC0\x80" },
    { "OverlongTwoBytesOfAsciiLetter", "\xC1\xA9" },
    { "OverlongThreeBytes", "\xE0\x83\xA9" },
    { "OverlongThreeBytesJustUnder", "\xE0\x9F\xBF" },
    { "OverlongFourBytes", "\xF0\x8F\xBF\xBF" },
    { "PastTheLastCharacter", "\xF4\x90\x80\x80" },
    { "FiveByteLead", "\xF8\x88\x80\x80\x80" },
    { "PairWrittenAsTwoHalves", "\xED\xA0\xBD\xED\xB8\x80" },
    { "FirstPairWrittenAsTwoHalves", "\xED\xA0\x80\xED\xB0\x80" },
};

void PrintTo(RefusedCase const& row, std::ostream* out) { *out << row.name; }

class NotASpelling : public testing::TestWithParam<RefusedCase> {};

TEST_P(NotASpelling, IsRefused)
{
    std::u16string name;
    // The partly built name is printed on failure to show how far decoding got.
    EXPECT_FALSE(utf16_from_wtf8(GetParam().bytes, name)) << hex(name);
    // take_given applies the same decoding, so these bytes are refused before any name is taken.
    EXPECT_EQ(take_given(GetParam().bytes, name), Given::refused);
}

INSTANTIATE_TEST_SUITE_P(Names, NotASpelling, testing::ValuesIn(refused_cases),
    [](auto const& info) { return std::string(info.param.name); });

// A name given to open, how it is taken, and what the system's resolving of
// it, as given here, then makes of it: the name opened, or nothing when it
// is refused.
struct OpenCase {
    char const* name;
    std::string given;
    // Which outcome take_given must give. refused stops the test. as_written passes the taken name
    // on verbatim. to_resolve has the system resolve it first.
    Given taken;
    std::u16string resolved;  // what the system makes of it, where it resolves it
    std::u16string opened;  // empty when refused
};

// A drive path of exactly length characters.
std::u16string drive_path(std::size_t length) { return u"C:\\" + std::u16string(length - 3, u'x'); }

OpenCase const open_cases[] = {
    { "DrivePath", "a.txt", Given::to_resolve, u"C:\\d\\a.txt", u"C:\\d\\a.txt" },
    { "LongestWithoutPrefix", "x", Given::to_resolve, drive_path(max_path - 1), drive_path(max_path - 1) },
    { "ShortestWithPrefix", "x", Given::to_resolve, drive_path(max_path), u"\\\\?\\" + drive_path(max_path) },
    { "LongShareName", "x", Given::to_resolve, u"\\\\server\\share\\" + std::u16string(250, u'y'),
        u"\\\\?\\UNC\\server\\share\\" + std::u16string(250, u'y') },
    { "AsWritten", "\\\\?\\C:\\d\\a.txt.", Given::as_written, {}, u"\\\\?\\C:\\d\\a.txt." },
    { "ShareAsWritten", "\\\\?\\unc\\server\\share\\a.txt", Given::as_written, {},
        u"\\\\?\\unc\\server\\share\\a.txt" },
    { "VolumeAsWritten", "\\\\?\\Volume{01234567-89ab-cdef-0123-456789abcdef}\\a.txt", Given::as_written, {},
        u"\\\\?\\Volume{01234567-89ab-cdef-0123-456789abcdef}\\a.txt" },
    { "DeviceNameAsWrittenIsAFile", "\\\\?\\C:\\d\\con", Given::as_written, {}, u"\\\\?\\C:\\d\\con" },
    { "GlobalRootAsWritten", "\\\\?\\GLOBALROOT\\Device\\Null", Given::as_written, {}, {} },
    { "ObjectNamespace", "\\??\\C:\\a.txt", Given::refused, {}, {} },
    // Only backslashes take a name as written; with slashes the system
    // resolves it, and what it makes of it is refused.
    { "SlashedVerbatimPrefix", "//?/C:/../GLOBALROOT/Device/Null", Given::to_resolve,
        u"\\\\?\\GLOBALROOT\\Device\\Null", {} },
    { "MixedVerbatimPrefix", "\\\\?/C:\\a.txt", Given::to_resolve, u"\\\\?\\C:\\a.txt", u"\\\\?\\C:\\a.txt" },
    { "DeviceNamespace", "\\\\.\\C:", Given::to_resolve, u"\\\\.\\C:", {} },
    { "DeviceNamespaceWithSlashes", "//./NUL", Given::to_resolve, u"\\\\.\\NUL", {} },
    { "Console", "CON", Given::to_resolve, u"\\\\.\\CON", {} },
    { "ConsoleInAFolder", "sub\\con", Given::to_resolve, u"C:\\d\\sub\\con", {} },
    { "NulWithAnExtension", "nul.txt", Given::to_resolve, u"C:\\d\\nul.txt", {} },
    { "PrinterPortWithATrailingDotAndSpace", "LPT1. ", Given::to_resolve, u"C:\\d\\LPT1. ", {} },
    { "SpaceBeforeTheExtension", "aux .log", Given::to_resolve, u"C:\\d\\aux .log", {} },
    { "SerialPortWithASuperscriptDigit", "COM\u00B9", Given::to_resolve, u"C:\\d\\COM\u00B9", {} },
    { "ConsoleOutput", "conout$", Given::to_resolve, u"C:\\d\\conout$", {} },
    { "StreamOfADevice", "prn:x", Given::to_resolve, u"C:\\d\\prn:x", {} },
    { "PortTenIsAFile", "COM10", Given::to_resolve, u"C:\\d\\COM10", u"C:\\d\\COM10" },
    { "PortZeroIsAFile", "LPT0", Given::to_resolve, u"C:\\d\\LPT0", u"C:\\d\\LPT0" },
    { "DeviceNameInsideIsAFile", "connect.txt", Given::to_resolve, u"C:\\d\\connect.txt", u"C:\\d\\connect.txt" },
    { "DeviceFolderIsAFolder", "con\\a.txt", Given::to_resolve, u"C:\\d\\con\\a.txt", u"C:\\d\\con\\a.txt" },
};

void PrintTo(OpenCase const& row, std::ostream* out) { *out << row.name; }

class NameToOpen : public testing::TestWithParam<OpenCase> {};

TEST_P(NameToOpen, TakesRefusesOrPrefixesTheName)
{
    OpenCase const& row = GetParam();
    std::u16string name;
    ASSERT_EQ(take_given(row.given, name), row.taken);
    if (row.taken == Given::refused)
        return;
    // Nothing is resolved here, so the row's resolved name stands in for the system's answer. A
    // name taken as written reaches to_open unchanged.
    if (row.taken == Given::to_resolve)
        name = row.resolved;
    // to_open may rewrite name in place by adding a prefix, and it returns whether the name may be
    // opened at all.
    bool const opened = to_open(name);
    EXPECT_EQ(opened, !row.opened.empty());
    if (opened) {
        EXPECT_EQ(hex(name), hex(row.opened));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, NameToOpen, testing::ValuesIn(open_cases), [](auto const& info) { return std::string(info.param.name); });

// Either kind of slash ends a component. A name without one is its own last component, and a
// trailing separator leaves an empty one.
TEST(LastComponent, FollowsEitherSlash)
{
    EXPECT_EQ(last_component(u"C:\\d/sub\\a.txt"), u"a.txt");
    EXPECT_EQ(last_component(u"C:\\d/sub/b.txt"), u"b.txt");
    EXPECT_EQ(last_component(u"c.txt"), u"c.txt");
    EXPECT_EQ(last_component(u"C:\\d\\"), u"");
}

}  // namespace
