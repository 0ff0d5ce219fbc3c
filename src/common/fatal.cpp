#include "common/fatal.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <thread>

#include "common/console_window.hpp"

namespace kromadot {

namespace {

// Kept as it is: doc/contract.md, 'Messages'.
constexpr char prefix[] = "kromadot: fatal: ";

// The fatal end's own state, and all of it: whether a report is under way,
// and what to do first. Both are single lock-free words, read and written
// without allocating, so fatal() stays usable anywhere.
std::atomic<bool> reporting{false};
std::atomic<FatalEndHook> first_on_fatal_end{nullptr};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<FatalEndHook>::is_always_lock_free);

[[noreturn]] void out_of_memory() { fatal("out of memory"); }

// What the hook's word holds from the moment a fatal end has begun: no
// hook is registered after it.
void fatal_end_has_begun() noexcept {}

}  // namespace

bool run_first_on_fatal_end(FatalEndHook hook) {
    FatalEndHook current = first_on_fatal_end.load();
    while (current != fatal_end_has_begun) {
        if (first_on_fatal_end.compare_exchange_weak(current, hook)) return true;
    }
    return false;
}

void wait_for_fatal_end() {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

void fatal(std::string_view what) { fatal_with(this_console_window(), what); }

void fatal_with(const ConsoleWindowOps& console, std::string_view what) {
    if (reporting.exchange(true)) {
        // Another thread is reporting and ends the process in a moment; a
        // second report would only muddle the first.
        wait_for_fatal_end();
    }
    // The hook is taken and the word closed in one step: a helper about to
    // start either is in the hook taken here, or finds the word closed and
    // does not start. The hook runs before the report, which may wait on a
    // slow reader of standard error for as long as that reader likes.
    if (const FatalEndHook hook = first_on_fatal_end.exchange(fatal_end_has_begun); hook != nullptr) hook();
    // No allocation here: this is also how running out of memory ends, and
    // a report that needed memory would fail in turn. One fwrite keeps the
    // report in one piece (stderr is unbuffered); an over-long report is cut.
    char report[2048];
    std::size_t used = sizeof prefix - 1;
    std::memcpy(report, prefix, used);
    const std::size_t room = sizeof report - used - 1;
    const std::size_t taken = what.size() < room ? what.size() : room;
    std::memcpy(report + used, what.data(), taken);
    used += taken;
    report[used++] = '\n';
    std::fwrite(report, 1, used, stderr);
    std::fflush(stderr);
    // The console operations allocate nothing and never come back here.
    keep_window_open_after_with(console, RunEnd::other);
    // _Exit: no static destructors or atexit handlers may print anything else.
    // Kept as it is: doc/contract.md, 'Exit statuses'.
    std::_Exit(101);
}

void end_on_out_of_memory() {
    // Every allocation through operator new that cannot be served ends here,
    // at the allocation itself: no exception unwinds through code that was
    // not written for it, and none reaches a noexcept frame (which would
    // abort without a report).
    std::set_new_handler(out_of_memory);
    // Anything else that escapes (an allocation that threw bad_alloc itself,
    // a length error from a size no memory can hold) still ends with the
    // report, not with the runtime's abort.
    std::set_terminate([] {
        if (const std::exception_ptr current = std::current_exception()) {
            try {
                std::rethrow_exception(current);
            } catch (const std::bad_alloc&) {
                out_of_memory();
            } catch (const std::length_error&) {
                out_of_memory();
            } catch (const std::exception& e) {
                fatal(e.what());
            } catch (...) {
            }
        }
        fatal("internal error: unexpected termination");
    });
}

}  // namespace kromadot
