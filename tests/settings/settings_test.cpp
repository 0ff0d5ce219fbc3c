/*
 * Feeds palette and kernel texts in TOML to build_conversion_job and checks the colours, taps and
 * messages that come out. The two texts are judged separately: one that fails is replaced as a
 * whole by a one-entry fallback and reported in one message, while the other is still used. The
 * built-in texts are checked both as text and as parsed values, a table of cases covers the
 * accepting and rejecting rules, and a last test passes a message callback to pin when the palette
 * message is delivered.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/settings.hpp"

namespace kromadot {
namespace {

// A single black entry, so that a rejected palette text does not leave the colour search with an
// empty list, which is fatal there.
const std::vector<PaletteColor> fallback_palette = {{0, 0, 0}};
// One tap that points at the pixel itself with weight 0, so it passes on no error. It differs from
// an empty offsets array, which is accepted and gives no taps at all.
const std::vector<DiffusionTap> fallback_taps = {{0, 0, 0.0}};

// Whitespace counts here: palette rows end in a space before the line break and the palette text
// has no final newline, while the kernel text has one. The palette is compared by length and by
// both ends; its colours are compared in the parsing test below.
TEST(BuiltinSettings, TextsAreByteExact) {
    EXPECT_EQ(builtin_palette_text.size(), 715u);
    EXPECT_EQ(builtin_kernel_text.size(), 97u);
    EXPECT_EQ(builtin_kernel_text,
              "offsets = [\n    [ 1, 0, 0.4375],\n    [-1, 1, 0.1875],\n    [ 0, 1, 0.3125],\n    [ 1, 1, 0.0625]\n]\n");
    EXPECT_TRUE(builtin_palette_text.starts_with("palette = [\n    [  0,   0,   0], \n    [ 29,  43,  83], \n"));
    EXPECT_TRUE(builtin_palette_text.ends_with(", \n    [255, 133, 109]\n]"));
}

// Every colour of the built-in palette, by index, written out here from the
// palette's published table rather than read back from the program's text.
const std::vector<PaletteColor> published_palette = {
    {0, 0, 0},       {29, 43, 83},    {126, 37, 83},   {0, 135, 81},    {171, 82, 54},   {95, 87, 79},
    {194, 195, 199}, {255, 241, 232}, {255, 0, 77},    {255, 163, 0},   {255, 236, 39},  {0, 228, 54},
    {41, 173, 255},  {131, 118, 156}, {255, 119, 168}, {255, 204, 170}, {28, 94, 172},   {0, 165, 161},
    {117, 78, 151},  {18, 83, 89},    {116, 47, 41},   {73, 45, 56},    {162, 136, 121}, {255, 172, 197},
    {195, 0, 76},    {235, 107, 0},   {144, 236, 66},  {0, 178, 81},    {100, 223, 246}, {189, 154, 223},
    {228, 13, 171},  {255, 133, 109},
};

// A freshly built job carries settings only. Both rasters are empty and the picture size is 0, so
// source, width and height have to be filled in before a reduction can use the job.
TEST(BuiltinSettings, ParseIntoThePaletteAndFourTaps) {
    JobWithMessages built = build_conversion_job(builtin_palette_text, builtin_kernel_text);
    EXPECT_TRUE(built.messages.empty());
    const ConversionJob& job = built.job;
    EXPECT_EQ(job.palette, published_palette);
    const std::vector<DiffusionTap> taps = {{1, 0, 7.0 / 16}, {-1, 1, 3.0 / 16}, {0, 1, 5.0 / 16}, {1, 1, 1.0 / 16}};
    EXPECT_EQ(job.taps, taps);  // exact: the weights are dyadic fractions
    EXPECT_TRUE(job.source.bytes.empty());
    EXPECT_TRUE(job.result.bytes.empty());
    EXPECT_EQ(job.source.width, 0u);
    EXPECT_EQ(job.result.height, 0u);
    EXPECT_EQ(job.width, 0u);
    EXPECT_EQ(job.height, 0u);
}

// The expected lists and the message flags are separate because a short list is no proof of
// failure: an empty array is a valid setting and must come back empty without a message.
struct SettingsCase {
    const char* name;
    std::string palette_text;
    std::string kernel_text;
    std::vector<PaletteColor> palette;  // expected
    std::vector<DiffusionTap> taps;     // expected
    bool palette_message;
    bool kernel_message;
};

// Palette rows are paired with this valid kernel, and kernel rows with two_colours below, so that
// a message or fallback can be traced to the one text under test. Only the last row breaks both.
const std::string good_kernel(builtin_kernel_text);
const std::vector<DiffusionTap> default_taps = {{1, 0, 0.4375}, {-1, 1, 0.1875}, {0, 1, 0.3125}, {1, 1, 0.0625}};
const std::string two_colours = "palette = [[1, 2, 3], [4, 5, 6]]";
const std::vector<PaletteColor> two_palette = {{1, 2, 3}, {4, 5, 6}};

// Channels must be TOML integers from 0 to 255, so 1.0, "1" and true are refused, whereas a tap's
// weight may be an integer or a float. Tap offsets must be integers that fit 32 bits. Entries need
// at least three values, and further ones are ignored whatever their type. One bad entry rejects
// the whole list: in the first row the valid colour (1, 2, 3) is dropped together with (255, 0,
// 256).
std::vector<SettingsCase> settings_cases() {
    // Non-ASCII characters are written as UTF-8 bytes in \x escapes. Such an escape swallows every
    // hex digit after it, so text starting with 0-9 or a-f must go into a separate literal. In the
    // key rows a repeated key makes the whole text invalid, which is how the test sees whether two
    // spellings name the same key; valid colours after it do not save the palette.
    return {
        {"channel_above_255", "palette = [[1, 2, 3], [255, 0, 256]]", good_kernel, fallback_palette, default_taps, true, false},
        {"channel_negative", "palette = [[-1, 0, 0]]", good_kernel, fallback_palette, default_taps, true, false},
        {"channel_float_with_whole_value", "palette = [[1.0, 0, 0]]", good_kernel, fallback_palette, default_taps, true, false},
        {"channel_string", "palette = [[\"1\", 0, 0]]", good_kernel, fallback_palette, default_taps, true, false},
        {"channel_boolean", "palette = [[true, 0, 0]]", good_kernel, fallback_palette, default_taps, true, false},
        {"entry_with_extra_values", "palette = [[1, 2, 3, 4], [5, 6, 7, \"x\", {a = 1}]]", good_kernel,
         {{1, 2, 3}, {5, 6, 7}}, default_taps, false, false},
        {"entry_too_short", "palette = [[1, 2]]", good_kernel, fallback_palette, default_taps, true, false},
        {"entry_is_table", "palette = [{r = 1, g = 2, b = 3}]", good_kernel, fallback_palette, default_taps, true, false},
        {"entry_is_integer", "palette = [1, 2, 3]", good_kernel, fallback_palette, default_taps, true, false},
        {"palette_not_array", "palette = 7", good_kernel, fallback_palette, default_taps, true, false},
        {"palette_key_missing", "colours = [[1, 2, 3]]", good_kernel, fallback_palette, default_taps, true, false},
        {"palette_extra_keys_ignored", "name = \"x\"\npalette = [[1, 2, 3], [4, 5, 6]]\n[more]\nz = 1.5", good_kernel,
         two_palette, default_taps, false, false},
        {"palette_empty_array", "palette = []", good_kernel, {}, default_taps, false, false},
        {"palette_malformed_toml", "palette = [[1, 2, 3]", good_kernel, fallback_palette, default_taps, true, false},
        {"palette_empty_text", "", good_kernel, fallback_palette, default_taps, true, false},
        {"weight_integer_accepted", two_colours, "offsets = [[1, 0, 1]]", two_palette, {{1, 0, 1.0}}, false, false},
        {"dx_float_rejected", two_colours, "offsets = [[0.5, 0, 0.25]]", two_palette, fallback_taps, false, true},
        {"dy_string_rejected", two_colours, "offsets = [[0, \"1\", 0.25]]", two_palette, fallback_taps, false, true},
        {"weight_string_rejected", two_colours, "offsets = [[0, 1, \"0.25\"]]", two_palette, fallback_taps, false, true},
        {"weight_boolean_rejected", two_colours, "offsets = [[0, 1, false]]", two_palette, fallback_taps, false, true},
        {"dx_int32_limits_accepted", two_colours, "offsets = [[-2147483648, 2147483647, -0.5]]", two_palette,
         {{-2147483647 - 1, 2147483647, -0.5}}, false, false},
        {"dx_above_int32", two_colours, "offsets = [[2147483648, 0, 0.5]]", two_palette, fallback_taps, false, true},
        {"dy_below_int32", two_colours, "offsets = [[0, -2147483649, 0.5]]", two_palette, fallback_taps, false, true},
        {"offset_entry_too_short", two_colours, "offsets = [[1, 0]]", two_palette, fallback_taps, false, true},
        {"offset_extra_values_ignored", two_colours, "offsets = [[1, 0, 0.5, \"x\"]]", two_palette, {{1, 0, 0.5}}, false,
         false},
        {"offsets_empty_array", two_colours, "offsets = []", two_palette, {}, false, false},
        {"offsets_key_missing", two_colours, "palette = [[1, 0, 0.5]]", two_palette, fallback_taps, false, true},
        {"non_ascii_in_comment_and_string_accepted",
         "# caf\xc3\xa9 \xcb\xa2\nname = \"\xc2\xb5 \xf0\x9f\x98\x80\"\npalette = [[1, 2, 3], [4, 5, 6]] # \xd0\x96",
         good_kernel, two_palette, default_taps, false, false},
        // Found by fuzzing: non-ASCII outside strings used to reach undefined
        // behaviour inside the TOML reader.
        {"non_ascii_after_number", "palette = [[1, 2, 3\xcb\xa2]]", good_kernel, fallback_palette, default_taps, true,
         false},
        {"non_ascii_after_broken_string", "os = [0\"\"\"\"le/tfse\"\"\xcc\xa3\\\\te=774\n [\n [\xb4\xb4]",
         good_kernel, fallback_palette, default_taps, true, false},
        // A literal string has no escapes, so its non-ASCII characters must
        // keep their identity: 'é' and "é" are one key, '\u00E9' another.
        {"literal_and_basic_key_are_the_same_key", "'\xc3\xa9' = 1\n\"\xc3\xa9\" = 2\n" + two_colours, good_kernel,
         fallback_palette, default_taps, true, false},
        {"literal_escape_text_is_another_key", "'\\u00E9' = 1\n'\xc3\xa9' = 2\n" + two_colours, good_kernel,
         two_palette, default_taps, false, false},
        {"literal_strings_with_backslash_and_quote",
         "a = 'C:\\d\\\xc3\xa9 \"q\"'\nb = '''\n\xc3\xa9 \\ \"\"\"x'''''\n" + two_colours, good_kernel, two_palette,
         default_taps, false, false},
        {"non_ascii_after_backslash_in_basic_string", "a = \"\\\xc3\xa9\"\n" + two_colours, good_kernel,
         fallback_palette, default_taps, true, false},
        {"invalid_utf8", "palette = [[1, 2, 3]] # \xff\xfe", good_kernel, fallback_palette, default_taps, true, false},
        {"both_fail", "palette = [[1, 2]]", "offsets = 3", fallback_palette, fallback_taps, true, true},
    };
}

// GoogleTest finds this function through the argument's namespace and uses it to show the
// parameter when a case fails; otherwise it would print the raw bytes of the struct.
void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

class SettingsRules : public ::testing::TestWithParam<SettingsCase> {};

// Runs one row through the form that returns the job and its messages together. The parsed lists
// are compared first with non-stopping checks, so a wrong value does not hide what was reported.
TEST_P(SettingsRules, ParseOrFallBack) {
    const SettingsCase& c = GetParam();
    JobWithMessages built = build_conversion_job(c.palette_text, c.kernel_text);
    EXPECT_EQ(built.job.palette, c.palette);
    EXPECT_EQ(built.job.taps, c.taps);
    std::size_t expected_messages = (c.palette_message ? 1u : 0u) + (c.kernel_message ? 1u : 0u);
    // This has to stop the test on a mismatch, because the code below indexes the messages by the
    // expected count.
    ASSERT_EQ(built.messages.size(), expected_messages);
    std::size_t next = 0;
    // The position moves on only if a palette message is expected, so the kernel message is looked
    // for at index 1 when both texts fail and at index 0 when it stands alone. This also fixes
    // their order.
    if (c.palette_message) {
        const std::string& m = built.messages[next++];
        EXPECT_TRUE(m.starts_with("error by readeing palette file : ")) << m;
        // The compared string is the prefix plus the line break, so a longer message must have
        // some text in between.
        EXPECT_GT(m.size(), std::string("error by readeing palette file : \n").size()) << "description missing";
        // The first line break found must also be the last character, which keeps the message on a
        // single line even if the parser's own description had several.
        EXPECT_TRUE(m.ends_with("\n") && m.find('\n') == m.size() - 1) << m;
    }
    if (c.kernel_message) {
        const std::string& m = built.messages[next++];
        EXPECT_TRUE(m.starts_with("error by reading offset file : ")) << m;
        EXPECT_TRUE(m.ends_with("\n")) << m;
    }
}

// The palette message is said before the kernel text is parsed: the sink
// mends the kernel text (in place), which then parses only if it is read
// afterwards.
TEST(SettingsMessages, PaletteMessageComesBeforeTheKernelIsParsed) {
    std::string kernel = good_kernel;
    kernel[0] = '#';  // "offsets" commented out: the key is missing
    std::vector<std::string> said;
    // The callback holds the string by reference and changes one character without altering its
    // length, so the buffer stays in place while the call is running.
    const ConversionJob job = build_conversion_job("palette = 3", kernel, [&](std::string_view message) {
        // Copied into an owned string, so the checks after the call do not depend on how long the
        // message text lives.
        said.emplace_back(message);
        kernel[0] = 'o';
    });
    // Had the kernel been parsed first, its key would still have been commented out; a second
    // message and the fallback taps would follow. One message and the default taps show that the
    // repaired text was read.
    ASSERT_EQ(said.size(), 1u);
    EXPECT_TRUE(said[0].starts_with("error by readeing palette file : ")) << said[0];
    EXPECT_EQ(job.taps, default_taps);
}

// Test names may hold only letters, digits and underscores and must be unique within the suite, so
// this applies to the name of every row added to the table.
INSTANTIATE_TEST_SUITE_P(ValueRules, SettingsRules, ::testing::ValuesIn(settings_cases()),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

}  // namespace
}  // namespace kromadot
