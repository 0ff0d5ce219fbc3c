#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/utf8.hpp"

namespace kromadot {
namespace {

// What the conversion makes of one text, by the plain path, a character at
// a time.
std::u16string per_character(std::string_view text) {
    std::u16string units(utf16_length_per_character(text), u'\0');
    char16_t* const end = utf8_to_utf16_per_character(text, units.data());
    EXPECT_EQ(end, units.data() + units.size());
    return units;
}

// The fast path must give the plain path's units for every text, whatever
// the alignment of the bytes and of the memory written, and write nothing
// beyond its units: the clipboard's block has room for them alone.
void expect_same_as_per_character(const std::string& name, const std::string& text) {
    const std::u16string expected = per_character(text);
    for (std::size_t shift = 0; shift < 3; ++shift) {
        const std::string shifted = std::string(shift, 'x') + text;
        const std::string_view view = std::string_view(shifted).substr(shift);
        EXPECT_EQ(utf16_length(view), expected.size()) << name << ", shift " << shift;

        constexpr char16_t guard = 0xBEEF;
        std::vector<char16_t> memory(shift + expected.size() + 16, guard);
        char16_t* const out = memory.data() + shift;
        char16_t* const end = utf8_to_utf16_into(view, out);
        ASSERT_EQ(end - out, static_cast<std::ptrdiff_t>(expected.size())) << name << ", shift " << shift;
        EXPECT_EQ(std::u16string(out, end), expected) << name << ", shift " << shift;
        for (const char16_t* p = end; p != memory.data() + memory.size(); ++p) {
            ASSERT_EQ(*p, guard) << name << ": written beyond the units, shift " << shift;
        }
        EXPECT_EQ(utf8_to_utf16(view), expected) << name << ", shift " << shift;
    }
}

std::string ascii(std::size_t length) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i) text += static_cast<char>(0x20 + i % 95);
    return text;
}

TEST(Utf8ToUtf16, KnownUnits) {
    struct Case {
        const char* name;
        std::string text;
        std::u16string units;
    };
    const std::vector<Case> cases = {
        {"empty", "", u""},
        {"ASCII", "userdata(\"u8\", 1, 1, \"1f\")", u"userdata(\"u8\", 1, 1, \"1f\")"},
        {"two-byte character", "\xC3\xA9", {0x00E9}},
        {"three-byte character", "\xE2\x82\xAC", {0x20AC}},
        {"above U+FFFF: a surrogate pair", "a\xF0\x9F\x98\x80", {u'a', 0xD83D, 0xDE00}},
        {"a lone continuation byte", "a\x80" "b", {u'a', 0xFFFD, u'b'}},
        {"a cut sequence at the end", "ab\xE2\x82", {u'a', u'b', 0xFFFD, 0xFFFD}},
        {"an overlong form", "\xC0\xAF", {0xFFFD, 0xFFFD}},
    };
    for (const Case& c : cases) EXPECT_EQ(per_character(c.text), c.units) << c.name;
}

struct NamedText {
    std::string name;
    std::string text;
};

// Characters beyond ASCII and malformed sequences, each of its own kind.
const std::vector<std::pair<const char*, std::string>> beyond_ascii = {
    {"U+00E9", "\xC3\xA9"},
    {"U+20AC", "\xE2\x82\xAC"},
    {"U+1F600", "\xF0\x9F\x98\x80"},
    {"a lone continuation byte", "\x80"},
    {"three continuation bytes", "\x80\x80\x80"},
    {"0xFF", "\xFF"},
    {"a surrogate code point", "\xED\xA0\x80"},
    {"an overlong form", "\xC0\xAF"},
    {"above U+10FFFF", "\xF4\x90\x80\x80"},
    {"a sequence cut by ASCII", "\xE2\x82" "A"},
    {"a sequence cut by a lead byte", "\xF0\x9F\xC3\xA9"},
};

TEST(Utf8ToUtf16, VectorRunsGiveThePlainPathsUnits) {
    std::vector<NamedText> cases = {{"empty", ""}};
    // ASCII around the vector width (16 bytes) and the blocks of four (64).
    for (const std::size_t length : {1, 7, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 129, 1000}) {
        cases.push_back({"ASCII of " + std::to_string(length), ascii(length)});
    }
    // One character that is not ASCII at a position around the widths, in
    // 130 bytes of ASCII.
    for (const auto& [what, bytes] : beyond_ascii) {
        for (const std::size_t at : {0, 1, 14, 15, 16, 17, 31, 48, 63, 64, 65, 127, 130}) {
            std::string text = ascii(130);
            text.insert(at, bytes);
            cases.push_back({std::string(what) + " at " + std::to_string(at), text});
        }
        cases.push_back({std::string(what) + " cut off at the end", ascii(40) + bytes.substr(0, bytes.size() - 1)});
        std::string dense;
        for (int i = 0; i < 20; ++i) dense += bytes;
        cases.push_back({std::string(what) + " twenty times in a row", dense});
    }
    cases.push_back({"ASCII runs between characters that are not",
                     ascii(20) + "\xC3\xA9" + ascii(33) + "\xF0\x9F\x98\x80" + ascii(16) + "\xE2\x82\xAC" + ascii(5)});
    for (const NamedText& c : cases) expect_same_as_per_character(c.name, c.text);
}

// The slices, converted apart and in any order, must give the units of the
// whole text converted in one piece, for any number of slices: every cut
// before a byte that starts a character in the whole text's conversion too.
void expect_slices_give_the_whole_text(const std::string& name, const std::string& text, std::size_t wanted) {
    const std::string where = name + ", " + std::to_string(wanted) + " slices wanted";
    const std::u16string expected = utf8_to_utf16(text);
    const Utf16Slices slices = slice_for_utf16(text, wanted);
    ASSERT_GE(slices.count, 1u) << where;
    ASSERT_LE(slices.count, wanted) << where;
    EXPECT_EQ(slices.bytes[0], 0u) << where;
    EXPECT_EQ(slices.bytes[slices.count], text.size()) << where;
    EXPECT_EQ(slices.units[slices.count], expected.size()) << where;
    for (std::size_t k = 1; k < slices.count; ++k) {
        ASSERT_LT(slices.bytes[k - 1], slices.bytes[k]) << where << ": slice " << k - 1 << " is empty";
        EXPECT_NE(static_cast<unsigned char>(text[slices.bytes[k]]) & 0xC0, 0x80)
            << where << ": cut before a continuation byte at " << slices.bytes[k];
    }

    constexpr char16_t guard = 0xBEEF;
    std::vector<char16_t> memory(expected.size() + 16, guard);
    for (std::size_t k = slices.count; k-- > 0;) utf8_to_utf16_slice_into(text, slices, k, memory.data());
    EXPECT_EQ(std::u16string(memory.data(), expected.size()), expected) << where;
    for (std::size_t i = expected.size(); i < memory.size(); ++i) {
        ASSERT_EQ(memory[i], guard) << where << ": written beyond the units";
    }
}

TEST(Utf8ToUtf16Slices, GiveTheUnitsOfTheWholeText) {
    std::vector<NamedText> cases = {{"empty", ""}, {"one byte", "a"}, {"one character", "\xE2\x82\xAC"}};
    for (const std::size_t length : {2, 7, 8, 9, 100, 1001}) {
        cases.push_back({"ASCII of " + std::to_string(length), ascii(length)});
    }
    // Characters and malformed sequences whose bytes cover a cut, wherever
    // in them it falls, for every number of slices.
    constexpr std::size_t base = 200;
    for (const auto& [what, bytes] : beyond_ascii) {
        const std::size_t size = base + bytes.size();
        for (std::size_t slices = 2; slices <= max_utf16_slices; ++slices) {
            for (std::size_t k = 1; k < slices; ++k) {
                const std::size_t cut = size * k / slices;
                for (std::size_t back = 0; back <= bytes.size() && back <= cut; ++back) {
                    std::string text = ascii(base);
                    text.insert(cut - back, bytes);
                    cases.push_back({std::string(what) + " at " + std::to_string(cut - back), text});
                }
            }
        }
        std::string dense;
        for (int i = 0; i < 40; ++i) dense += bytes;
        cases.push_back({std::string(what) + " forty times in a row", dense});
    }
    // Cuts that find no character start before them, back to the cut before.
    cases.push_back({"only continuation bytes", std::string(300, '\x80')});
    cases.push_back({"one character, then continuation bytes", "a" + std::string(300, '\x80')});
    cases.push_back({"ASCII, then continuation bytes", ascii(150) + std::string(150, '\x80')});
    for (const NamedText& c : cases) {
        for (std::size_t wanted = 1; wanted <= max_utf16_slices; ++wanted) {
            expect_slices_give_the_whole_text(c.name, c.text, wanted);
        }
    }
}

TEST(Utf8ToUtf16Slices, AreAsManyAsWantedWhereCharactersStartNearTheCuts) {
    EXPECT_EQ(slice_for_utf16(ascii(100), 8).count, 8u);
    EXPECT_EQ(slice_for_utf16(std::string(100, '\x80'), 8).count, 1u);
    EXPECT_EQ(slice_for_utf16(ascii(3), 8).count, 3u);  // no empty slices
    EXPECT_EQ(slice_for_utf16(ascii(100), 0).count, 1u);
    EXPECT_EQ(slice_for_utf16(ascii(100), 20).count, max_utf16_slices);
}

}  // namespace
}  // namespace kromadot
