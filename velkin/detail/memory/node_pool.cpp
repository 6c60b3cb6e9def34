// Descriptor nodes are allocated in great numbers (a variant and its value
// for every list item) and are small, so they come from size classes 16
// bytes apart instead of the general heap.
//
// Chunks. Nodes live in 64 KiB chunks aligned to their size, so the chunk of
// a node is its address masked. A chunk serves one size class while any of
// its nodes is in use; once all are free it goes to a shared reserve, or back
// to the system when the reserve is full, and may later serve any class. It
// is carved into nodes a few at a time, as they are needed, and keeps its
// free list in the reserve, ready for its class again.
//
// Ownership. Each chunk belongs to one thread's heap. The owner allocates
// without atomics: it moves the whole free list of a chunk into its thread
// cache and pops nodes from there. A node freed by its owner goes back on its
// chunk's local list; one freed by another thread goes on the chunk's atomic
// remote list, which the owner collects when its cache runs dry. A chunk with
// no free node is parked and no longer scanned. Chunks are armed: the first
// remote free into one hands its node to the owner's heap (the "delayed"
// list), so that at its next refill the owner collects that chunk, makes it
// available again or, once empty, lets it go for any class; then re-arms it.
//
// Threads end. A heap is set up at a thread's first allocation and torn down
// when the thread ends: empty chunks are released and the others abandoned,
// to be adopted by the next thread that frees into them or needs a chunk of
// their class. Heap objects are never freed, only handed to later threads, so
// a late notification never writes into freed memory.
//
// Memory order. A node's link is written before the release push that puts
// it on a remote or delayed list, and read after the acquire that takes the
// list. A chunk's plain fields pass between threads only under the registry
// lock (abandon, adopt, reserve). `owner` is read relaxed: a thread compares
// it only with its own heap, which no other thread ever stores there. The
// owner lets a chunk go only when all its nodes are back and no notification
// is under way, so no other thread still touches it.
#include "velkin/detail/memory/node_pool.hpp"

#include "velkin/descriptor.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#define VELKIN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELKIN_ASAN 1
#endif
#endif

// Under AddressSanitizer nodes come from the plain heap, which catches a use
// after free for longer (its quarantine) and overflows between nodes (its red
// zones). Built with VELKIN_POOL_UNDER_ASAN, the pool stays and poisons what
// it holds, so that its own code runs under the sanitizer too.
#if defined(VELKIN_ASAN) && !defined(VELKIN_POOL_UNDER_ASAN)
#define VELKIN_PLAIN_HEAP 1
#endif

#ifndef VELKIN_PLAIN_HEAP
#include <pthread.h>
#include <sys/mman.h>
#ifdef VELKIN_ASAN
#include <sanitizer/asan_interface.h>
#endif
#endif

namespace velkin::detail {

#ifdef VELKIN_PLAIN_HEAP
// Under AddressSanitizer every node comes from the instrumented heap, so that
// a use after free is caught.
void* node_allocate(std::size_t size) { return ::operator new(size); }
void node_deallocate(void* p, std::size_t) noexcept { ::operator delete(p); }
bool node_pool_active() noexcept { return false; }
std::size_t node_pool_system_bytes() noexcept { return 0; }
#else

// The slow paths stay out of line, so that the fast ones need no registers saved.
#if defined(__GNUC__)
#define VELKIN_SLOW_PATH __attribute__((noinline, cold))
#else
#define VELKIN_SLOW_PATH
#endif

namespace {
constexpr std::size_t granule = 16;
constexpr std::size_t class_count = node_pool_largest / granule;
constexpr std::size_t header_bytes = 128;
// Added to a parked chunk's count, so that one signed test on every local
// free catches both "chunk now empty" and "parked chunk has room again".
constexpr std::int32_t parked_bias = std::int32_t{1} << 30;

struct Free_node {
    Free_node* next;
};

// Under AddressSanitizer, what the pool holds (free nodes, chunk memory not
// carved yet) is poisoned, so that a use of a node after its free is
// reported; the pool reaches a free node's link through next_of and set_next.
#ifdef VELKIN_ASAN
inline void poison(void* p, std::size_t bytes) { ASAN_POISON_MEMORY_REGION(p, bytes); }
inline void unpoison(void* p, std::size_t bytes) { ASAN_UNPOISON_MEMORY_REGION(p, bytes); }
#else
inline void poison(void*, std::size_t) {}
inline void unpoison(void*, std::size_t) {}
#endif

inline Free_node* next_of(Free_node* node) {
    unpoison(node, sizeof(Free_node));
    Free_node* next = node->next;
    poison(node, sizeof(Free_node));
    return next;
}

inline void set_next(Free_node* node, Free_node* next) {
    unpoison(node, sizeof(Free_node));
    node->next = next;
    poison(node, sizeof(Free_node));
}

std::size_t class_of(std::size_t size) { return (size + granule - 1) / granule - 1; }

// State of a chunk's remote list, in the low bits of its head (nodes are
// 16-byte aligned).
enum Remote_state : std::uintptr_t {
    remote_plain = 0,      // remote frees go on the list
    remote_notify = 1,     // armed: the next remote free goes to the owner's heap
    remote_notifying = 2,  // a thread is handing a node to the owner's heap
    remote_orphan = 3,     // owner gone or going: never touch its heap
};
constexpr std::uintptr_t state_mask = 3;

struct Heap;

struct Chunk {
    // The owner's side; other threads only read `owner`.
    std::atomic<Heap*> owner{nullptr};
    Free_node* local = nullptr;  // free nodes, ready to be taken
    // Nodes carved but not on `local`: handed out, in the owner's cache, or
    // on the remote list; less parked_bias while parked. 0 when empty.
    std::int32_t count = 0;
    std::uint16_t size_class = 0;
    std::uint16_t capacity = 0;  // 0 until first carved
    std::uint16_t carved = 0;    // nodes carved so far, from the front
    Chunk* prev = nullptr;
    Chunk* next = nullptr;
    // Other threads' side, on its own cache line.
    alignas(64) std::atomic<std::uintptr_t> remote{remote_plain};
};
static_assert(sizeof(Chunk) <= header_bytes, "the chunk header outgrew its room");

Chunk* chunk_of(const void* node) {
    auto address = reinterpret_cast<std::uintptr_t>(node);
    return reinterpret_cast<Chunk*>(address & ~(node_chunk_bytes - 1));
}

struct Chunk_list {
    Chunk* head = nullptr;
    Chunk* tail = nullptr;

    void push_front(Chunk* c) {
        c->prev = nullptr;
        c->next = head;
        (head ? head->prev : tail) = c;
        head = c;
    }
    void push_back(Chunk* c) {
        c->next = nullptr;
        c->prev = tail;
        (tail ? tail->next : head) = c;
        tail = c;
    }
    void remove(Chunk* c) {
        (c->prev ? c->prev->next : head) = c->next;
        (c->next ? c->next->prev : tail) = c->prev;
        c->prev = c->next = nullptr;
    }
};

struct Heap {
    // Nodes of armed chunks freed by other threads; pushed by them, taken by the owner.
    std::atomic<Free_node*> delayed{nullptr};
    Chunk_list available[class_count];  // chunks that may have free nodes
    Chunk_list parked[class_count];     // chunks with none
    Heap* next_spare = nullptr;
};

// Trivial, so that reaching it costs no initialisation check, and in the
// initial-exec TLS model, so that it is one load away instead of a call to
// the dynamic linker's lookup on every node. Kept small: a module loaded at
// run time has little static TLS room.
struct Thread_cache {
    Free_node* reserved[class_count];  // nodes taken from a chunk, handed out first
    Heap* heap;  // null before the first allocation and after the thread ended
    bool ended;
};
#if defined(VELKIN_TLS_INITIAL_EXEC) && defined(__GNUC__)
__attribute__((tls_model("initial-exec")))
#endif
thread_local Thread_cache cache{};

std::atomic<std::size_t> system_bytes{0};

// ---------------------------------------------------------------- the system

void* map_chunk() {
    constexpr int prot = PROT_READ | PROT_WRITE;
    constexpr int flags = MAP_PRIVATE | MAP_ANONYMOUS;
    void* p = ::mmap(nullptr, node_chunk_bytes, prot, flags, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    auto start = reinterpret_cast<std::uintptr_t>(p);
    if (start % node_chunk_bytes != 0) {
        // Usually the kernel places the next mapping right below the last
        // one, already aligned; otherwise map twice the size and trim.
        ::munmap(p, node_chunk_bytes);
        p = ::mmap(nullptr, 2 * node_chunk_bytes, prot, flags, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        start = reinterpret_cast<std::uintptr_t>(p);
        std::uintptr_t aligned = (start + node_chunk_bytes - 1) & ~(node_chunk_bytes - 1);
        if (aligned > start) ::munmap(p, aligned - start);
        std::uintptr_t end = start + 2 * node_chunk_bytes;
        if (end > aligned + node_chunk_bytes) {
            ::munmap(reinterpret_cast<void*>(aligned + node_chunk_bytes),
                     end - aligned - node_chunk_bytes);
        }
        p = reinterpret_cast<void*>(aligned);
    }
    system_bytes.fetch_add(node_chunk_bytes, std::memory_order_relaxed);
    return p;
}

void unmap_chunk(void* p) noexcept {
    unpoison(p, node_chunk_bytes);  // the next mapping there starts clean
    ::munmap(p, node_chunk_bytes);
    system_bytes.fetch_sub(node_chunk_bytes, std::memory_order_relaxed);
}

// ---------------------------------------------------------------- shared state

// What threads share: abandoned chunks, the reserve of empty chunks, heaps
// of ended threads, and the heap of threads that allocate after their own
// heap was torn down. Guarded by `lock`, except the orphan heap by
// `orphan_lock` (taken first when both are).
struct Registry {
    std::mutex lock;
    Chunk_list abandoned[class_count];
    std::atomic<std::size_t> abandoned_total{0};  // skips the lock when none
    Chunk* reserve[class_count] = {};  // by the class last served; linked through `next`
    std::size_t reserve_count = 0;
    Heap* spare_heaps = nullptr;
    // Owner mark of abandoned chunks; a heap nobody reads, so that a late
    // notification into one is harmless.
    Heap nobody;

    std::mutex orphan_lock;
    Heap orphan;
    Free_node* orphan_reserved[class_count] = {};

    // Set in a child process after fork(): threads other than the forking
    // one are gone, so a chunk left in the middle of a notification there
    // stays so for ever and must not be waited for.
    std::atomic<bool> forked_child{false};
};

Registry& registry();

void lock_for_fork() {
    registry().orphan_lock.lock();
    registry().lock.lock();
}
void unlock_after_fork() {
    registry().lock.unlock();
    registry().orphan_lock.unlock();
}
void unlock_in_child() {
    registry().forked_child.store(true, std::memory_order_relaxed);
    unlock_after_fork();
}

// Never destroyed: threads may end after static destruction began.
Registry& registry() {
    static Registry* shared = [] {
        auto* r = new Registry;
        ::pthread_atfork(lock_for_fork, unlock_after_fork, unlock_in_child);
        return r;
    }();
    return *shared;
}

Heap* take_heap() {
    Registry& r = registry();
    {
        std::lock_guard<std::mutex> hold(r.lock);
        if (Heap* h = r.spare_heaps) {
            r.spare_heaps = h->next_spare;
            return h;
        }
    }
    return new Heap;
}

void give_back_heap(Heap* h) {
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    h->next_spare = r.spare_heaps;
    r.spare_heaps = h;
}

// An empty chunk from the reserve, one that served class k if any, else
// fresh memory from the system.
Chunk* take_empty_chunk(std::size_t k) {
    Registry& r = registry();
    {
        std::lock_guard<std::mutex> hold(r.lock);
        for (std::size_t i = 0; r.reserve_count && i < class_count; ++i) {
            Chunk*& top = r.reserve[(k + i) % class_count];
            if (Chunk* c = top) {
                top = c->next;
                --r.reserve_count;
                return c;
            }
        }
    }
    Chunk* c = new (map_chunk()) Chunk;
    poison(reinterpret_cast<char*>(c) + header_bytes, node_chunk_bytes - header_bytes);
    return c;
}

void give_back_empty_chunk(Chunk* c) noexcept {
    Registry& r = registry();
    {
        std::lock_guard<std::mutex> hold(r.lock);
        if (r.reserve_count < node_reserve_chunks) {
            c->next = r.reserve[c->size_class];
            r.reserve[c->size_class] = c;
            ++r.reserve_count;
            return;
        }
    }
    unmap_chunk(c);
}

// ---------------------------------------------------------------- one chunk

// Gives an empty chunk to `owner` for class k. One that served k before
// keeps its free list and what is left to carve.
Chunk* prepare_chunk(Chunk* c, Heap* owner, std::size_t k) {
    if (c->capacity == 0 || c->size_class != k) {
        c->size_class = static_cast<std::uint16_t>(k);
        const std::size_t room = node_chunk_bytes - header_bytes;
        c->capacity = static_cast<std::uint16_t>(room / ((k + 1) * granule));
        c->carved = 0;
        c->local = nullptr;
    }
    c->count = 0;
    c->remote.store(remote_plain, std::memory_order_relaxed);
    c->owner.store(owner, std::memory_order_relaxed);  // published with the nodes it hands out
    return c;
}

bool has_free_nodes(const Chunk* c) { return c->local || c->carved < c->capacity; }

// Carves the next few nodes onto the empty local list: a few at a time, so
// that their links are written just before they are handed out.
void carve(Chunk* c) {
    constexpr std::size_t batch = 32;
    const std::size_t bytes = (c->size_class + 1u) * granule;
    const std::size_t n = std::min<std::size_t>(batch, c->capacity - c->carved);
    char* first = reinterpret_cast<char*>(c) + header_bytes + c->carved * bytes;
    auto node = [&](std::size_t i) { return reinterpret_cast<Free_node*>(first + i * bytes); };
    for (std::size_t i = 0; i + 1 < n; ++i) set_next(node(i), node(i + 1));
    set_next(node(n - 1), nullptr);
    c->local = node(0);
    c->carved = static_cast<std::uint16_t>(c->carved + n);
}

// Moves the free nodes of `c` to the cache slot (carving some if it has
// none) and hands out the first. All nodes carved are then out of `local`.
void* take_nodes(Chunk* c, Free_node*& slot) {
    if (!c->local) carve(c);
    Free_node* first = c->local;
    slot = next_of(first);
    c->local = nullptr;
    c->count = c->carved;
    return first;
}

// Moves the nodes other threads freed onto the local list; the state bits stay.
void collect_remote(Chunk* c) {
    if ((c->remote.load(std::memory_order_relaxed) & ~state_mask) == 0) return;
    // Acquire: the links the freeing threads wrote before their release push.
    std::uintptr_t head = c->remote.fetch_and(state_mask, std::memory_order_acquire);
    auto* list = reinterpret_cast<Free_node*>(head & ~state_mask);
    if (!list) return;
    std::int32_t n = 1;
    Free_node* last = list;
    for (Free_node* next; (next = next_of(last)); last = next) ++n;
    set_next(last, c->local);
    c->local = list;
    c->count -= n;
}

void release_chunk(Heap& h, Chunk* c) noexcept {
    h.available[c->size_class].remove(c);
    c->owner.store(nullptr, std::memory_order_relaxed);
    give_back_empty_chunk(c);
}

void unpark(Heap& h, Chunk* c) {
    const std::size_t k = c->size_class;
    h.parked[k].remove(c);
    c->count += parked_bias;
    h.available[k].push_back(c);
}

// A local free brought the count to zero or below: the chunk is empty, or it
// was parked and has room again (it stays armed).
VELKIN_SLOW_PATH void on_count_limit(Chunk* c) noexcept {
    Heap& h = *c->owner.load(std::memory_order_relaxed);  // this thread's
    if (c->count < 0) unpark(h, c);
    if (c->count == 0) release_chunk(h, c);
}

// Arms a chunk, collecting first what came back; leaves the state as it is
// when armed already, while a notification is under way, or when orphaned.
void arm(Chunk* c) noexcept {
    for (;;) {
        collect_remote(c);
        std::uintptr_t old = c->remote.load(std::memory_order_relaxed);
        if (old & ~state_mask) continue;  // more came back meanwhile
        if (old != remote_plain) return;
        if (c->remote.compare_exchange_weak(old, remote_notify, std::memory_order_relaxed)) return;
    }
}

// After nodes came back to an unparked chunk: lets it go if empty, else arms it.
void settle(Heap& h, Chunk* c) noexcept {
    arm(c);
    if (c->count == 0) release_chunk(h, c);
}

inline void free_local(Chunk* c, Free_node* node) noexcept {
    set_next(node, c->local);
    c->local = node;
    if (--c->count <= 0) on_count_limit(c);
}

void push_delayed(Heap& h, Free_node* first, Free_node* last) noexcept {
    Free_node* old = h.delayed.load(std::memory_order_relaxed);
    do {
        set_next(last, old);
    } while (!h.delayed.compare_exchange_weak(old, first, std::memory_order_release,
                                              std::memory_order_relaxed));
}

// A node freed by a thread that does not own its chunk.
void free_remote(Chunk* c, Free_node* node) noexcept {
    std::uintptr_t old = c->remote.load(std::memory_order_relaxed);
    std::uintptr_t state;
    for (;;) {
        state = old & state_mask;
        std::uintptr_t desired;
        if (state == remote_notify) {
            desired = (old & ~state_mask) | remote_notifying;
        } else {
            set_next(node, reinterpret_cast<Free_node*>(old & ~state_mask));
            desired = reinterpret_cast<std::uintptr_t>(node) | state;
        }
        // Release: the node's link, for the owner that collects it.
        if (c->remote.compare_exchange_weak(old, desired, std::memory_order_acq_rel,
                                            std::memory_order_relaxed)) {
            break;
        }
    }
    if (state != remote_notify) return;
    // The owner waits for the notification to end before it lets the chunk
    // go, and its heap is never freed, so `owner` is current and valid.
    push_delayed(*c->owner.load(std::memory_order_relaxed), node, node);
    // Release: the owner, seeing this, knows this thread is done with the
    // chunk and may return it to the system.
    old = c->remote.load(std::memory_order_relaxed);
    while (!c->remote.compare_exchange_weak(old, old & ~state_mask, std::memory_order_release,
                                            std::memory_order_relaxed)) {
    }
}

// ---------------------------------------------------------------- one heap

// Takes the nodes other threads handed over for armed chunks: each is freed
// locally and its chunk collected, released or re-armed. A node whose chunk
// is still being notified waits for a later round: its thread may still
// touch the chunk, which must not be released under it.
void collect_delayed(Heap& h) noexcept {
    if (!h.delayed.load(std::memory_order_relaxed)) return;
    Free_node* list = h.delayed.exchange(nullptr, std::memory_order_acquire);
    Free_node* wait_first = nullptr;
    Free_node* wait_last = nullptr;
    while (list) {
        Free_node* node = list;
        list = next_of(node);
        Chunk* c = chunk_of(node);
        // Acquire: pairs with the notifying thread's release of the state.
        if ((c->remote.load(std::memory_order_acquire) & state_mask) == remote_notifying) {
            set_next(node, wait_first);
            wait_first = node;
            if (!wait_last) wait_last = node;
        } else if (c->owner.load(std::memory_order_relaxed) != &h) {
            free_remote(c, node);  // stray: only after giving up a wait in a forked child
        } else {
            set_next(node, c->local);
            c->local = node;
            --c->count;
            if (c->count < 0) unpark(h, c);
            settle(h, c);
        }
    }
    if (wait_first) push_delayed(h, wait_first, wait_last);
}

// Parks and arms a chunk that has no free node. Not now if nodes came back
// (collect again) or a notification is under way (it ends with a node in
// `delayed`, which makes the chunk available again anyway).
enum class Park { parked, nodes_came_back, busy };

Park park(Heap& h, Chunk* c) {
    std::uintptr_t old = c->remote.load(std::memory_order_relaxed);
    for (;;) {
        if (old & ~state_mask) return Park::nodes_came_back;
        if (old == remote_notify) break;
        if (old != remote_plain) return Park::busy;
        if (c->remote.compare_exchange_weak(old, remote_notify, std::memory_order_relaxed)) break;
    }
    const std::size_t k = c->size_class;
    h.available[k].remove(c);
    c->count -= parked_bias;
    h.parked[k].push_back(c);
    return Park::parked;
}

// Scans the chunks that may have free nodes; those found without are parked.
void* take_from_available(Heap& h, Free_node*& slot, std::size_t k) {
    Chunk* next = nullptr;
    for (Chunk* c = h.available[k].head; c; c = next) {
        next = c->next;
        for (;;) {
            collect_remote(c);
            if (has_free_nodes(c)) return take_nodes(c, slot);
            if (park(h, c) != Park::nodes_came_back) break;
        }
    }
    return nullptr;
}

// Makes an abandoned chunk `h`'s own; called with the registry lock held.
void adopt_locked(Registry& r, Heap& h, Chunk* c) {
    r.abandoned[c->size_class].remove(c);
    r.abandoned_total.fetch_sub(1, std::memory_order_relaxed);
    c->owner.store(&h, std::memory_order_relaxed);
}

// Finishes an adoption outside the lock: the remote frees made meanwhile are
// collected and the chunk armed.
void settle_adopted(Heap& h, Chunk* c) {
    c->remote.fetch_and(~state_mask, std::memory_order_acquire);
    arm(c);  // not released even if empty: the caller takes its nodes or frees one
    h.available[c->size_class].push_back(c);
}

Chunk* adopt_any(Heap& h, std::size_t k) {
    Registry& r = registry();
    if (r.abandoned_total.load(std::memory_order_relaxed) == 0) return nullptr;
    Chunk* c;
    {
        std::lock_guard<std::mutex> hold(r.lock);
        c = r.abandoned[k].head;
        if (!c) return nullptr;
        adopt_locked(r, h, c);
    }
    settle_adopted(h, c);
    return c;
}

// Adopts the abandoned chunk of `node` for this thread, unless another
// thread got it first.
bool adopt_for_free(Heap& h, Chunk* c) {
    Registry& r = registry();
    {
        std::lock_guard<std::mutex> hold(r.lock);
        if (c->owner.load(std::memory_order_relaxed) != &r.nobody) return false;
        adopt_locked(r, h, c);
    }
    settle_adopted(h, c);
    return true;
}

void* allocate_from(Heap& h, Free_node*& slot, std::size_t k) {
    collect_delayed(h);
    if (void* node = take_from_available(h, slot, k)) return node;
    while (Chunk* c = adopt_any(h, k)) {
        if (has_free_nodes(c)) return take_nodes(c, slot);
    }
    Chunk* c = prepare_chunk(take_empty_chunk(k), &h, k);
    h.available[k].push_front(c);
    return take_nodes(c, slot);
}

// ---------------------------------------------------------------- thread end

// Stops notifications into the heap: waits for one under way to end.
void stop_notifications(Chunk* c, const Registry& r) {
    std::uintptr_t old = c->remote.load(std::memory_order_relaxed);
    for (;;) {
        if ((old & state_mask) == remote_notifying) {
            if (r.forked_child.load(std::memory_order_relaxed)) return;
            std::this_thread::yield();
            old = c->remote.load(std::memory_order_relaxed);
            continue;
        }
        // Acquire: a notification that ended before is seen in `delayed`.
        if (c->remote.compare_exchange_weak(old, (old & ~state_mask) | remote_orphan,
                                            std::memory_order_acquire, std::memory_order_relaxed)) {
            return;
        }
    }
}

void release_or_abandon(Registry& r, Chunk* c) {
    collect_remote(c);
    if (c->count == 0) {
        c->owner.store(nullptr, std::memory_order_relaxed);
        give_back_empty_chunk(c);
        return;
    }
    // The lock hands the chunk's plain fields to the thread that adopts it.
    std::lock_guard<std::mutex> hold(r.lock);
    c->owner.store(&r.nobody, std::memory_order_relaxed);
    r.abandoned[c->size_class].push_back(c);
    r.abandoned_total.fetch_add(1, std::memory_order_relaxed);
}

template <class F>
void for_each_chunk(Heap& h, F&& f) {
    for (std::size_t k = 0; k < class_count; ++k) {
        for (Chunk_list* list : {&h.available[k], &h.parked[k]}) {
            Chunk* next = nullptr;
            for (Chunk* c = list->head; c; c = next) {
                next = c->next;
                f(*list, c);
            }
        }
    }
}

void tear_down_heap() noexcept {
    Heap* h = cache.heap;
    if (!h) return;
    // From here on, frees by this thread are remote frees and its
    // allocations come from the orphan heap.
    cache.heap = nullptr;
    cache.ended = true;
    Registry& r = registry();
    for_each_chunk(*h, [&](Chunk_list&, Chunk* c) { stop_notifications(c, r); });
    for (Free_node*& slot : cache.reserved) {
        while (Free_node* node = slot) {
            slot = next_of(node);
            free_local(chunk_of(node), node);
        }
    }
    collect_delayed(*h);
    for_each_chunk(*h, [&](Chunk_list& list, Chunk* c) {
        list.remove(c);
        if (c->count < 0) c->count += parked_bias;
        release_or_abandon(r, c);
    });
    give_back_heap(h);
}

struct Heap_exit {
    ~Heap_exit() { tear_down_heap(); }
};

Heap* set_up_heap() {
    static thread_local Heap_exit tear_down_on_exit;  // registers the tear-down
    (void)tear_down_on_exit;
    cache.heap = take_heap();
    return cache.heap;
}

// A thread allocating after its heap was torn down (from another thread-local
// object's destructor) shares one heap with others in that state.
void* allocate_orphan(std::size_t k) {
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.orphan_lock);
    Free_node*& slot = r.orphan_reserved[k];
    if (Free_node* node = slot) {
        slot = next_of(node);
        return node;
    }
    return allocate_from(r.orphan, slot, k);
}

VELKIN_SLOW_PATH void* refill(std::size_t k) {
    Heap* h = cache.heap;
    if (!h) {
        if (cache.ended) return allocate_orphan(k);
        h = set_up_heap();
    }
    return allocate_from(*h, cache.reserved[k], k);
}

// The node's chunk belongs to another heap, or was abandoned.
VELKIN_SLOW_PATH void free_foreign(Chunk* c, Free_node* node) noexcept {
    Heap* mine = cache.heap;
    const bool abandoned = c->owner.load(std::memory_order_relaxed) == &registry().nobody;
    if (mine && abandoned && adopt_for_free(*mine, c)) {
        free_local(c, node);
        return;
    }
    free_remote(c, node);
}
}  // namespace

void* node_allocate(std::size_t size) {
    if (size > node_pool_largest) return ::operator new(size);
    std::size_t k = class_of(size);
    if (Free_node* node = cache.reserved[k]) {
        cache.reserved[k] = next_of(node);
        unpoison(node, size);
        return node;
    }
    void* node = refill(k);
    unpoison(node, size);
    return node;
}

void node_deallocate(void* p, std::size_t size) noexcept {
    if (!p) return;
    if (size > node_pool_largest) {
        ::operator delete(p);  // unsized: clang declares the sized form only on request
        return;
    }
    poison(p, (class_of(size) + 1) * granule);
    Chunk* c = chunk_of(p);
    auto* node = static_cast<Free_node*>(p);
    // Only this thread stores its own heap in a chunk, so a stale read can
    // never make another thread's chunk look like this thread's.
    if (c->owner.load(std::memory_order_relaxed) == cache.heap) {
        free_local(c, node);
        return;
    }
    free_foreign(c, node);
}

bool node_pool_active() noexcept { return true; }

std::size_t node_pool_system_bytes() noexcept {
    return system_bytes.load(std::memory_order_relaxed);
}

#endif

}  // namespace velkin::detail

namespace velkin {

void* Json_base::operator new(std::size_t size) { return detail::node_allocate(size); }

void Json_base::operator delete(void* p, std::size_t size) noexcept {
    detail::node_deallocate(p, size);
}

// Over-aligned descriptors (a user's subclass) are rare: the aligned heap
// serves them.
void* Json_base::operator new(std::size_t size, std::align_val_t alignment) {
    return ::operator new(size, alignment);
}

void Json_base::operator delete(void* p, std::size_t, std::align_val_t alignment) noexcept {
    ::operator delete(p, alignment);  // unsized, as above
}

void Json_base::operator delete(void* p, std::align_val_t alignment) noexcept {
    ::operator delete(p, alignment);
}

}  // namespace velkin
