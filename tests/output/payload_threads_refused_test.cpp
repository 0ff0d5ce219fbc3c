// The payload's threads refused by the system: its parts are then this
// thread's, and the payload the same. pthread_create is replaced in this
// program (the one the standard library's threads start through) by one
// that refuses, when told, after a given number of threads.
#include <dlfcn.h>
#include <pthread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

#include "common/utf8.hpp"
#include "output/clipboard_payload.hpp"
#include "common/given_back_text.hpp"

namespace {

std::atomic<bool> refusing = false;
std::atomic<int> threads_allowed = 0;
std::atomic<int> refusals = 0;

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    if (refusing && threads_allowed.fetch_sub(1) <= 0) {
        ++refusals;
        return EAGAIN;
    }
    return real(thread, attributes, start, argument);
}

namespace kromadot {
namespace {

TEST(PayloadThreadsRefused, LeaveTheirPartsToThisThread) {
    std::string original;
    for (std::size_t i = 0; original.size() < (std::size_t{3} << 20); ++i) {
        original += i % 997 == 0 ? "\xE2\x82\xAC" : "5";
    }
    const std::u16string expected = utf8_to_utf16(original);
    for (const int allowed : {0, 1, 3, 6}) {
        const std::string where = std::to_string(allowed) + " threads allowed";
        std::string text = original;
        threads_allowed = allowed;
        refusals = 0;
        refusing = true;
        PayloadPlan plan = start_payload(text, max_payload_threads);
        refusing = false;
        ASSERT_EQ(refusals, 1) << where << ": no thread was refused, or one was asked for again";
        count_payload(plan, text);

        std::vector<char16_t> block(expected.size() + 1, u'\0');
        const auto forget = [](void* context, const char* bytes, std::size_t size) {
            overwrite_given_back(bytes, size);
            static_cast<std::atomic<std::size_t>*>(context)->fetch_add(size);
        };
        std::atomic<std::size_t> given_back = 0;
        char16_t* const end = convert_payload(plan, text, block.data(), TextRelease{&given_back, forget});
        const std::size_t forgotten = given_back;
        ASSERT_EQ(end, block.data() + expected.size()) << where;
        EXPECT_TRUE(std::u16string(block.data(), expected.size()) == expected) << where;
        // The parts taken here give back their first slices too.
        EXPECT_GE(forgotten * 5, text.size() * 2) << where;
    }
}

}  // namespace
}  // namespace kromadot
