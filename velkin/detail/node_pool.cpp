// Descriptor nodes are allocated in great numbers (a variant and its value
// for every list item) and are small, so they come from per-thread free lists
// of 16-byte size classes carved from 64 KiB chunks. Chunks are kept for
// reuse, never returned to the system, like the interpreter's own small
// object allocator. Free lists of a thread that ends pass to a shared list
// that other threads draw on, so nothing is lost with the thread.
#include "velkin/detail/node_pool.hpp"

#include "velkin/descriptor.hpp"

#include <atomic>
#include <mutex>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define VELKIN_PLAIN_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELKIN_PLAIN_HEAP 1
#endif
#endif

namespace velkin::detail {

#ifdef VELKIN_PLAIN_HEAP
// Under AddressSanitizer every node comes from the instrumented heap, so that
// a use after free is caught.
void* node_allocate(std::size_t size) { return ::operator new(size); }
void node_deallocate(void* p, std::size_t) noexcept { ::operator delete(p); }
#else

namespace {
constexpr std::size_t granule = 16;
constexpr std::size_t largest_pooled = 256;
constexpr std::size_t class_count = largest_pooled / granule;
constexpr std::size_t chunk_bytes = 64 * 1024;

struct Free_node {
    Free_node* next;
};

std::size_t class_of(std::size_t size) { return (size + granule - 1) / granule - 1; }

// Trivial, so that reaching it costs no initialisation check, and in the
// initial-exec TLS model, so that it is one load away instead of a call to
// the dynamic linker's lookup on every node.
struct Thread_cache {
    Free_node* free_lists[class_count];
    char* bump;
    char* bump_end;
};
#if defined(VELKIN_TLS_INITIAL_EXEC) && defined(__GNUC__)
__attribute__((tls_model("initial-exec")))
#endif
thread_local Thread_cache cache{};

// Set once a thread has left nodes behind; until then refills skip the lock.
std::atomic<bool> shared_nodes_waiting{false};

struct Shared_lists {
    std::mutex lock;
    Free_node* free_lists[class_count] = {};
};
// Never destroyed: threads may end after static destruction began.
Shared_lists& shared() {
    static Shared_lists* lists = new Shared_lists;
    return *lists;
}

// Hands this thread's free lists to the shared lists when the thread ends.
struct Cache_return {
    ~Cache_return() {
        Shared_lists& s = shared();
        std::lock_guard<std::mutex> hold(s.lock);
        for (std::size_t c = 0; c < class_count; ++c) {
            while (Free_node* node = cache.free_lists[c]) {
                cache.free_lists[c] = node->next;
                node->next = s.free_lists[c];
                s.free_lists[c] = node;
            }
        }
        shared_nodes_waiting.store(true, std::memory_order_relaxed);
        // The unused rest of the bump chunk is given up.
        cache.bump = cache.bump_end = nullptr;
    }
};

// Fills the empty free list of class c: from the lists that ended threads
// left behind, else by carving a batch of nodes from the current chunk.
void* refill(std::size_t c) {
    static thread_local Cache_return returns_on_exit;
    (void)returns_on_exit;
    if (shared_nodes_waiting.load(std::memory_order_relaxed)) {
        Shared_lists& s = shared();
        std::lock_guard<std::mutex> hold(s.lock);
        if (Free_node* list = s.free_lists[c]) {
            s.free_lists[c] = nullptr;
            cache.free_lists[c] = list->next;
            return list;
        }
    }
    std::size_t bytes = (c + 1) * granule;
    constexpr std::size_t batch = 32;
    if (static_cast<std::size_t>(cache.bump_end - cache.bump) < bytes * batch) {
        cache.bump = static_cast<char*>(::operator new(chunk_bytes));
        cache.bump_end = cache.bump + chunk_bytes;
    }
    // Hand out the first node; the others go on the free list.
    char* first = cache.bump;
    cache.bump += bytes * batch;
    Free_node* list = nullptr;
    for (std::size_t i = batch - 1; i > 0; --i) {
        auto* node = reinterpret_cast<Free_node*>(first + i * bytes);
        node->next = list;
        list = node;
    }
    cache.free_lists[c] = list;
    return first;
}
}  // namespace

void* node_allocate(std::size_t size) {
    if (size > largest_pooled) return ::operator new(size);
    std::size_t c = class_of(size);
    if (Free_node* node = cache.free_lists[c]) {
        cache.free_lists[c] = node->next;
        return node;
    }
    return refill(c);
}

void node_deallocate(void* p, std::size_t size) noexcept {
    if (!p) return;
    if (size > largest_pooled) {
        ::operator delete(p);  // unsized: clang declares the sized form only on request
        return;
    }
    std::size_t c = class_of(size);
    auto* node = static_cast<Free_node*>(p);
    node->next = cache.free_lists[c];
    cache.free_lists[c] = node;
}

#endif

}  // namespace velkin::detail

namespace velkin {

void* Json_base::operator new(std::size_t size) { return detail::node_allocate(size); }

void Json_base::operator delete(void* p, std::size_t size) noexcept {
    detail::node_deallocate(p, size);
}

}  // namespace velkin
