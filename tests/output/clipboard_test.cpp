#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "common/utf8.hpp"
#include "output/clipboard.hpp"
#include "common/given_back_text.hpp"

namespace kromadot {
namespace {

// Allocations made by the transfer itself while the clipboard is open (the
// fake's own bookkeeping left out). There must be none: one that fails
// would end the process with the clipboard still open, locking every other
// program out of it.
// Atomic, and the fake's flag a thread's own: a large text is converted on
// several threads, which must not allocate either.
std::atomic<bool> counting_allocations = false;
thread_local bool inside_fake = false;
std::atomic<std::size_t> allocations_while_open = 0;

// Marks a scope as the fake's own. The old value of the flag is saved by the member initialiser,
// which runs before the constructor's body sets the flag, and is put back at the end. Nested
// scopes therefore do not switch the mark off too early.
struct InsideFake {
    bool outer = inside_fake;
    InsideFake() { inside_fake = true; }
    ~InsideFake() { inside_fake = outer; }
    InsideFake(const InsideFake&) = delete;
    InsideFake& operator=(const InsideFake&) = delete;
};

}  // namespace
}  // namespace kromadot

// Replaced only to count; the memory comes from malloc and goes back to free.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    // Counts the request before it is known to succeed. The flags are plain bools, so the transfer
    // has to run on the test's own thread. Size 0 is raised to 1 because malloc(0) may return
    // null, which operator new must not do.
    if (kromadot::counting_allocations && !kromadot::inside_fake) ++kromadot::allocations_while_open;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
// Both this form and the sized one below are replaced, as either may be called for a delete.
// Memory from malloc must go back through free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace kromadot {
namespace {

// A clipboard and global memory that record every call and fail where told.
struct FakeClipboard {
    // Stands for a piece of global memory; its address serves as the handle. Freeing only sets the
    // flag, so the bytes and the fate of a block can still be examined after the transfer.
    struct Block {
        std::vector<std::uint8_t> bytes;
        bool freed = false;
    };

    // What fails, with which code.
    bool open_fails = false;
    bool alloc_fails = false;
    bool lock_gives_null = false;
    bool set_fails = false;
    bool close_fails = false;

    std::vector<std::string> calls;
    // Holds blocks by pointer so that their addresses, which the transfer uses as handles, stay
    // the same when the vector grows.
    std::vector<std::unique_ptr<Block>> blocks;
    std::optional<std::vector<std::uint8_t>> content;  // what the clipboard holds; nullopt = empty
    // Set by a successful set and not cleared by empty. The test uses it to tell a block handed
    // over from one that must have been freed.
    Block* owned_by_clipboard = nullptr;
    // The code of the latest failure, as the system would keep it. unlock and free overwrite it,
    // so a transfer that asks too late reports a wrong code.
    std::uint32_t error = 0;
    bool is_open = false;

    static FakeClipboard& of(void* context) { return *static_cast<FakeClipboard*>(context); }

    static bool open(void* c) {
        const InsideFake inside;
        auto& f = of(c);
        f.calls.push_back("open");
        // The comma expression stores the code and then returns false. Counting stays off on this
        // path, since no close follows that would end it.
        if (f.open_fails) return f.error = 5, false;
        counting_allocations = true;
        return f.is_open = true;
    }
    static void* alloc(void* c, std::uint32_t flags, std::size_t bytes) {
        const InsideFake inside;
        auto& f = of(c);
        // Size and flags go into the log, which lets the expected calls pin down the block size:
        // "ab" takes 2 units and a terminator, 3 * 2 = 6 bytes.
        f.calls.push_back("alloc " + std::to_string(flags) + " " + std::to_string(bytes));
        if (f.alloc_fails) return f.error = 8, nullptr;
        f.blocks.push_back(std::make_unique<Block>(Block{std::vector<std::uint8_t>(bytes, 0)}));
        return f.blocks.back().get();
    }
    static void* lock(void* c, void* block) {
        const InsideFake inside;
        auto& f = of(c);
        f.calls.push_back("lock");
        if (f.lock_gives_null) return f.error = 158, nullptr;
        // The transfer writes straight into the block's vector through this address, so it must
        // not write more than the size it asked for.
        return static_cast<Block*>(block)->bytes.data();
    }
    static void unlock(void* c, void*) {
        const InsideFake inside;
        of(c).calls.push_back("unlock");
        of(c).error = 0;  // as the real call does when the lock count drops to zero
    }
    static void empty(void* c) {
        const InsideFake inside;
        auto& f = of(c);
        f.calls.push_back("empty");
        f.content.reset();
    }
    static void* set(void* c, std::uint32_t format, void* block) {
        const InsideFake inside;
        auto& f = of(c);
        f.calls.push_back("set " + std::to_string(format));
        // Also fails if the clipboard is not open, so a set in the wrong order shows up as an
        // error. On failure the block stays with the caller, who has to free it.
        if (f.set_fails || !f.is_open) return f.error = 1418, nullptr;
        f.owned_by_clipboard = static_cast<Block*>(block);
        // Copies the bytes as they are at this moment. Anything written to the block later would
        // not be seen in content.
        f.content = f.owned_by_clipboard->bytes;
        return block;
    }
    static void free(void* c, void* block) {
        const InsideFake inside;
        auto& f = of(c);
        f.calls.push_back("free");
        static_cast<Block*>(block)->freed = true;
        f.error = 6;  // a later call's code must never be the one reported
    }
    static bool close(void* c) {
        const InsideFake inside;
        auto& f = of(c);
        f.calls.push_back("close");
        // The clipboard counts as closed and the counting ends even where close_fails makes the
        // call report failure.
        f.is_open = false;
        counting_allocations = false;
        if (f.close_fails) return f.error = 1418, false;
        return true;
    }
    static std::uint32_t last_error(void* c) {
        const InsideFake inside;
        // Logged like the other calls, so a test can see that the code is fetched right after the
        // failure and before free or close.
        of(c).calls.push_back("last_error");
        return of(c).error;
    }

    // Gives text back as the system may (common/given_back_text.hpp).
    static void forget(void*, const char* bytes, std::size_t size) {
        overwrite_given_back(bytes, size);
    }

    ClipboardOps ops() {
        return {this,
                &FakeClipboard::open,
                &FakeClipboard::alloc,
                &FakeClipboard::lock,
                &FakeClipboard::unlock,
                &FakeClipboard::empty,
                &FakeClipboard::set,
                &FakeClipboard::free,
                &FakeClipboard::close,
                &FakeClipboard::last_error,
                &FakeClipboard::forget};
    }
};

// Gives the bytes expected in a block: the units in the machine's byte order, then one zero unit.
// Callers leave the terminator out.
std::vector<std::uint8_t> utf16_bytes(std::u16string units) {
    units.push_back(u'\0');
    std::vector<std::uint8_t> bytes(units.size() * 2);
    std::memcpy(bytes.data(), units.data(), bytes.size());
    return bytes;
}

// Put on the clipboard before a transfer so that an untouched clipboard can be told from an
// emptied one.
const std::vector<std::uint8_t> previous_content = utf16_bytes(u"before");

// An empty error means success, and an empty content_after means an empty clipboard. block_freed
// has no effect in the cases where no block is ever allocated. setup is a plain function pointer,
// so its lambdas cannot capture.
struct TransferCase {
    const char* name;
    void (*setup)(FakeClipboard&);
    std::vector<std::string> calls;
    std::optional<std::uint32_t> error;
    std::optional<std::vector<std::uint8_t>> content_after;
    bool block_freed;
};

void PrintTo(const TransferCase& c, std::ostream* os) { *os << c.name; }

class ClipboardTransfer : public ::testing::TestWithParam<TransferCase> {};

TEST_P(ClipboardTransfer, MakesTheseCallsAndLeavesThisBehind) {
    const TransferCase& c = GetParam();
    FakeClipboard fake;
    fake.content = previous_content;
    c.setup(fake);
    allocations_while_open = 0;

    const auto failure = copy_to_clipboard_with(fake.ops(), "ab");

    EXPECT_EQ(allocations_while_open, 0u) << "allocated while the clipboard was open";
    EXPECT_EQ(fake.calls, c.calls);
    // Stops here if only one side has an error, so that reading *c.error below is valid.
    ASSERT_EQ(failure.has_value(), c.error.has_value());
    if (failure) {
        EXPECT_EQ(failure->code, *c.error);
    }
    EXPECT_EQ(fake.content, c.content_after);
    EXPECT_FALSE(fake.is_open) << "the clipboard is closed on every path";
    for (const auto& block : fake.blocks) {
        EXPECT_EQ(block->freed, c.block_freed);
        // A block is either the clipboard's or freed, never both, never neither.
        EXPECT_NE(block->freed, block.get() == fake.owned_by_clipboard);
    }
}

const std::vector<std::uint8_t> ab = utf16_bytes(u"ab");

// The block is allocated and filled before empty is called, which is why a failed alloc or lock
// leaves the previous content in place. Once empty has run the old content is gone, so the failing
// set leaves nothing. A failure of close alone is not reported, as the text has already been
// handed over.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClipboardTransfer,
    ::testing::Values(
        TransferCase{"success",
                     [](FakeClipboard&) {},
                     {"open", "alloc 66 6", "lock", "unlock", "empty", "set 13", "close"},
                     std::nullopt,
                     ab,
                     false},
        TransferCase{"open_fails_nothing_else_happens",
                     [](FakeClipboard& f) { f.open_fails = true; },
                     {"open", "last_error"},
                     5,
                     previous_content,
                     false},
        TransferCase{"alloc_fails_clipboard_kept_and_closed",
                     [](FakeClipboard& f) { f.alloc_fails = true; },
                     {"open", "alloc 66 6", "last_error", "close"},
                     8,
                     previous_content,
                     false},
        TransferCase{"lock_without_address_frees_block_keeps_clipboard",
                     [](FakeClipboard& f) { f.lock_gives_null = true; },
                     {"open", "alloc 66 6", "lock", "last_error", "free", "close"},
                     158,
                     previous_content,
                     true},
        TransferCase{"set_fails_code_of_set_not_of_free",
                     [](FakeClipboard& f) { f.set_fails = true; },
                     {"open", "alloc 66 6", "lock", "unlock", "empty", "set 13", "last_error", "free", "close"},
                     1418,
                     std::nullopt,
                     true},
        TransferCase{"close_fails_after_success_is_success",
                     [](FakeClipboard& f) { f.close_fails = true; },
                     {"open", "alloc 66 6", "lock", "unlock", "empty", "set 13", "close"},
                     std::nullopt,
                     ab,
                     false},
        TransferCase{"close_fails_after_failure_keeps_the_first_code",
                     [](FakeClipboard& f) { f.set_fails = f.close_fails = true; },
                     {"open", "alloc 66 6", "lock", "unlock", "empty", "set 13", "last_error", "free", "close"},
                     1418,
                     std::nullopt,
                     true}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

// A text of 3 MiB, from 1.5 MiB on with one character beyond ASCII in
// every 1,000 bytes.
std::string large_text_beyond_ascii() {
    std::string text;
    for (std::size_t i = 0; text.size() < (std::size_t{3} << 20); ++i) {
        text += i % 1000 == 999 && text.size() > (std::size_t{3} << 19) ? "\xe2\x82\xac" : "7";
    }
    return text;
}

TEST(ClipboardPayload, IsUtf16WithOneTerminatingUnit) {
    const std::string long_ascii = "userdata(\"u8\", 3, 1, \"000102\")";
    const std::string large_text = large_text_beyond_ascii();
    struct Case {
        const char* name;
        std::string text;  // UTF-8
        std::u16string units;
    };
    const Case cases[] = {
        {"empty text: only the terminator", "", u""},
        {"ascii: 2n + 2 bytes", long_ascii, std::u16string(long_ascii.begin(), long_ascii.end())},
        {"two-byte sequence", "\xc3\xa9", u"\u00e9"},
        {"three-byte sequence", "\xe2\x82\xac", u"\u20ac"},
        {"above U+FFFF: surrogate pair", "\xf0\x9f\x98\x80", {char16_t{0xD83D}, char16_t{0xDE00}}},
        {"mixed, each width once", "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80z",
         {u'a', char16_t{0xE9}, char16_t{0x20AC}, char16_t{0xD83D}, char16_t{0xDE00}, u'z'}},
        // Not from our own texts, but the block is sized before it is filled:
        // the count and the encoding must agree on every byte.
        {"cut sequence at the end", "a\xe2\x82", {u'a', char16_t{0xFFFD}, char16_t{0xFFFD}}},
        {"lone continuation byte", "\x80" "b", {char16_t{0xFFFD}, u'b'}},
        {"overlong form", "\xc0\xaf" "c", {char16_t{0xFFFD}, char16_t{0xFFFD}, u'c'}},
        {"encoded surrogate", "\xed\xa0\x80", {char16_t{0xFFFD}, char16_t{0xFFFD}, char16_t{0xFFFD}}},
        {"above U+10FFFF", "\xf4\x90\x80\x80", std::u16string(4, char16_t{0xFFFD})},
        // Large enough to be converted on several threads, if there are cores.
        {"large, with characters beyond ASCII", large_text, utf8_to_utf16(large_text)},
    };
    for (const Case& c : cases) {
        FakeClipboard fake;
        allocations_while_open = 0;
        EXPECT_EQ(copy_to_clipboard_with(fake.ops(), c.text), std::nullopt) << c.name;
        EXPECT_EQ(allocations_while_open, 0u) << c.name;
        ASSERT_EQ(fake.blocks.size(), 1u) << c.name;
        EXPECT_EQ(fake.blocks[0]->bytes.size(), 2 * (c.units.size() + 1)) << c.name;
        EXPECT_EQ(fake.content, utf16_bytes(c.units)) << c.name;
    }
}

// A large text's threads are started before the clipboard is opened and
// sent away on every path on which the block is not filled: nothing is
// allocated while it is open, and the clipboard ends as with a short text.
TEST(ClipboardTransferOfALargeText, AllocatesNothingWhileOpenOnAnyPath) {
    const std::string text = large_text_beyond_ascii();
    struct Case {
        const char* name;
        void (*setup)(FakeClipboard&);
        bool succeeds;
        bool clipboard_kept;
    };
    const Case cases[] = {
        {"success", [](FakeClipboard&) {}, true, false},
        {"open fails", [](FakeClipboard& f) { f.open_fails = true; }, false, true},
        {"alloc fails", [](FakeClipboard& f) { f.alloc_fails = true; }, false, true},
        {"lock gives no address", [](FakeClipboard& f) { f.lock_gives_null = true; }, false, true},
        {"set fails", [](FakeClipboard& f) { f.set_fails = true; }, false, false},
    };
    for (const Case& c : cases) {
        FakeClipboard fake;
        fake.content = previous_content;
        c.setup(fake);
        allocations_while_open = 0;
        EXPECT_EQ(copy_to_clipboard_with(fake.ops(), text).has_value(), !c.succeeds) << c.name;
        EXPECT_EQ(allocations_while_open, 0u) << c.name << ": allocated while the clipboard was open";
        EXPECT_FALSE(fake.is_open) << c.name;
        if (c.succeeds) {
            EXPECT_TRUE(fake.content == utf16_bytes(utf8_to_utf16(text))) << c.name;
        } else if (c.clipboard_kept) {
            EXPECT_EQ(fake.content, previous_content) << c.name;
        }
    }
}

}  // namespace
}  // namespace kromadot
