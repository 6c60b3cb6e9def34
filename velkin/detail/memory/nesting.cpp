#include "velkin/detail/memory/nesting.hpp"

#if defined(__linux__)
#include <pthread.h>
#endif

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "velkin/errors.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define VELKIN_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELKIN_ADDRESS_SANITIZER 1
#endif
#endif

namespace velkin::detail {

namespace {

// The room a walk leaves free at the low end of the stack. It holds one
// level of the walk of largest frames (about 0.5 KiB optimised, 5 KiB under
// AddressSanitizer) and the deepest call made past a level's check, which
// is throwing the nesting error: the first throw of a process also binds
// the unwinder's symbols (3.5 KiB, 9 KiB under AddressSanitizer). About
// four times what was measured.
#if defined(VELKIN_ADDRESS_SANITIZER)
constexpr std::uintptr_t stack_reserve = 64 * 1024;
#else
constexpr std::uintptr_t stack_reserve = 16 * 1024;
#endif

// Stands for a stack whose bounds are not known: no check fails.
constexpr std::uintptr_t unknown_stack = ~std::uintptr_t(0);

// The lowest address of the calling thread's stack, looked up once per
// thread: 0 until then. Trivial and in the initial-exec TLS model where the
// node pool's cache is, so that a check is one load.
#if defined(VELKIN_TLS_INITIAL_EXEC) && defined(__GNUC__)
__attribute__((tls_model("initial-exec")))
#endif
thread_local std::uintptr_t stack_low = 0;

// Once per thread: kept out of line, so that a check needs no frame of its own.
[[gnu::noinline, gnu::cold]] std::uintptr_t look_up_stack_low() noexcept {
#if defined(__linux__)
    // For the main thread glibc reads the stack's mapping and its rlimit.
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return unknown_stack;
    void* low = nullptr;
    std::size_t size = 0;
    const int failed = pthread_attr_getstack(&attributes, &low, &size);
    pthread_attr_destroy(&attributes);
    if (failed || !low) return unknown_stack;
    return reinterpret_cast<std::uintptr_t>(low);
#else
    return unknown_stack;
#endif
}

// Below this depth children are destroyed recursively, as usual.
constexpr unsigned recursive_teardown_depth = 256;

thread_local unsigned walk_depth_count = 0;
thread_local unsigned teardown_depth = 0;
thread_local std::vector<std::unique_ptr<Json_descriptor>>* teardown_queue = nullptr;
}  // namespace

bool stack_has_room() noexcept {
    std::uintptr_t low = stack_low;
    if (low == 0) low = stack_low = look_up_stack_low();
    // The frame address, not a local's: under AddressSanitizer's
    // detect_stack_use_after_return locals live on a heap "fake stack".
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    // Unsigned: an address outside this thread's stack (a coroutine's stack
    // of its own, or an unknown stack) is never short of room.
    return here - low >= stack_reserve;
}

void throw_too_deep() { throw std::logic_error(messages::too_deep); }

unsigned& walk_depth() { return walk_depth_count; }

Teardown::Teardown()
    : deep_(++teardown_depth > recursive_teardown_depth || !stack_has_room()) {}

Teardown::~Teardown() {
    if (--teardown_depth != 0 || !teardown_queue) return;
    // The outermost teardown: destroy what deeper ones queued. Each of these
    // starts again at depth one and may queue more.
    std::vector<std::unique_ptr<Json_descriptor>>* queue = teardown_queue;
    ++teardown_depth;
    while (!queue->empty()) {
        std::unique_ptr<Json_descriptor> next = std::move(queue->back());
        queue->pop_back();
        next.reset();
    }
    --teardown_depth;
    teardown_queue = nullptr;
    delete queue;
}

void Teardown::release(std::unique_ptr<Json_descriptor>& child) noexcept {
    if (!child) return;
    if (deep_) {
        try {
            if (!teardown_queue) teardown_queue = new std::vector<std::unique_ptr<Json_descriptor>>;
            teardown_queue->push_back(std::move(child));
            return;
        } catch (...) {  // no memory to queue it: destroy it here after all
        }
    }
    child.reset();
}

void Teardown::release(Json_descriptors& children) noexcept {
    for (auto& child : children) release(child);
    children.clear();
}

}  // namespace velkin::detail
