// The clipboard transfer against the real user32 and kernel32 calls (under
// Wine in our test runs): what lands on the clipboard, and what happens
// while another window holds it open.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/utf8.hpp"
#include "output/clipboard.hpp"

namespace kromadot {
namespace {

// The clipboard's Unicode text block: every unit, terminating zero
// included. Nothing when the clipboard holds no Unicode text.
std::optional<std::u16string> clipboard_block() {
    if (!OpenClipboard(nullptr)) return std::nullopt;
    std::optional<std::u16string> units;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* p = static_cast<const char16_t*>(GlobalLock(data))) {
            units.emplace(p, GlobalSize(data) / sizeof(char16_t));
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return units;
}

TEST(WindowsClipboard, TextLandsAsTerminatedUtf16OfExactlyItsSize) {
    struct Case {
        const char* name;
        std::string text;
        std::u16string units;  // without the terminating zero
    };
    const Case cases[] = {
        {"ascii", "userdata(\"u8\", 2, 1, \"0a1f\")", u"userdata(\"u8\", 2, 1, \"0a1f\")"},
        {"empty", "", u""},
        {"beyond_the_basic_plane", "\xf0\x9f\x98\x80", std::u16string{char16_t{0xD83D}, char16_t{0xDE00}}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(copy_to_clipboard(c.text), std::nullopt) << c.name;
        const auto block = clipboard_block();
        ASSERT_TRUE(block) << c.name;
        EXPECT_EQ(*block, c.units + u'\0') << c.name;  // 2 bytes per unit, one zero unit, nothing more
    }
}

// A text large enough to be converted on several threads, whose first
// slices' pages are given back to the system while the others are still
// being read: every unit must still be the text's. Characters beyond ASCII
// are spread over it, so some fall where slices and pages meet.
TEST(WindowsClipboard, ALargeTextLandsWholeWhileItsPagesAreGivenBack) {
    std::string text;
    for (std::size_t i = 0; text.size() < (std::size_t{5} << 20) + 123; ++i) {
        text += i % 4093 == 0 ? "\xe2\x82\xac" : (i % 7919 == 0 ? "\xf0\x9f\x98\x80" : "c");
    }
    const std::u16string units = utf8_to_utf16(text) + u'\0';
    ASSERT_EQ(copy_to_clipboard(text), std::nullopt);
    const auto block = clipboard_block();
    ASSERT_TRUE(block);
    ASSERT_EQ(block->size(), units.size());
    const auto [first_difference, _] = std::mismatch(units.begin(), units.end(), block->begin());
    EXPECT_EQ(first_difference, units.end()) << "the units differ from unit " << (first_difference - units.begin());
}

// Opens the clipboard from a window of its own on another thread and keeps
// it open until released.
struct ClipboardHolder {
    std::atomic<bool> holding{false};
    std::atomic<bool> release{false};
    std::thread thread;

    explicit ClipboardHolder(const std::u16string& text) {
        thread = std::thread([this, text] {
            HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
            if (window != nullptr && OpenClipboard(window)) {
                EmptyClipboard();
                const std::size_t bytes = (text.size() + 1) * sizeof(char16_t);
                HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
                std::memcpy(GlobalLock(block), text.c_str(), bytes);
                GlobalUnlock(block);
                SetClipboardData(CF_UNICODETEXT, block);
                holding = true;
                while (!release) Sleep(1);
                CloseClipboard();
            }
            if (window != nullptr) DestroyWindow(window);
            holding = true;  // also when opening failed: the test sees it
        });
        while (!holding) Sleep(1);
    }
    ~ClipboardHolder() {
        release = true;
        thread.join();
    }
};

TEST(WindowsClipboard, HeldByAnotherWindowFailsAtOnceAndLeavesTheContent) {
    {
        ClipboardHolder holder(u"held");
        const auto error = copy_to_clipboard("replacement");
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, static_cast<std::uint32_t>(ERROR_ACCESS_DENIED));
        EXPECT_NE(describe_clipboard_error(*error).find("(os error 5)"), std::string::npos)
            << describe_clipboard_error(*error);
    }
    EXPECT_EQ(clipboard_block(), std::u16string(u"held") + u'\0');
}

}  // namespace
}  // namespace kromadot
