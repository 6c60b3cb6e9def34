// The node pool: storage of the right alignment for every descriptor, nodes
// freed by any thread reused by every thread (also after the allocating
// thread ended), and empty chunks shared by all sizes and given back to the
// system. Checks of memory use apply only when the pool is on (not under
// AddressSanitizer); the others run either way.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "velkin/detail/memory/node_pool.hpp"
#include "velkin/velkin.hpp"

namespace {

using velkin::Json_descriptor;
using velkin::Json_variant_descriptor;
using velkin::detail::node_allocate;
using velkin::detail::node_chunk_bytes;
using velkin::detail::node_deallocate;
using velkin::detail::node_pool_active;
using velkin::detail::node_pool_system_bytes;
using velkin::detail::node_reserve_chunks;

constexpr std::size_t MiB = 1024 * 1024;
constexpr std::size_t reserve_bytes = node_reserve_chunks * node_chunk_bytes;

std::uintptr_t address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// ------------------------------------------------------------ alignment

template <std::size_t Alignment>
struct alignas(Alignment) Wide_descriptor : Json_descriptor {
    unsigned char payload[40];
};

template <class T>
class Over_aligned_descriptor : public ::testing::Test {};
using Over_aligned_types = ::testing::Types<Wide_descriptor<32>, Wide_descriptor<64>,
                                            Wide_descriptor<256>, Wide_descriptor<4096>>;
TYPED_TEST_SUITE(Over_aligned_descriptor, Over_aligned_types);

TYPED_TEST(Over_aligned_descriptor, new_and_make_unique_give_storage_of_its_alignment) {
    std::vector<std::unique_ptr<Json_descriptor>> held;
    for (int i = 0; i < 600; ++i) {
        if (i % 2) {
            held.push_back(std::make_unique<TypeParam>());
        } else {
            held.push_back(std::unique_ptr<Json_descriptor>(new TypeParam));
        }
        auto* d = static_cast<TypeParam*>(held.back().get());
        ASSERT_EQ(address(d) % alignof(TypeParam), 0u) << "object " << i;
        std::memset(d->payload, i & 0xff, sizeof d->payload);
    }
    // Ordinary nodes in between still come from (and go back to) the pool.
    auto plain = std::make_unique<Json_variant_descriptor>();
    plain->from_json("[1,\"two\",{\"three\":3.5}]");
    EXPECT_EQ(plain->to_json(), "[1,\"two\",{\"three\":3.5}]");
    for (std::size_t i = 0; i < held.size(); ++i) {
        auto* d = static_cast<TypeParam*>(held[i].get());
        ASSERT_EQ(d->payload[sizeof d->payload - 1], i & 0xff) << "object " << i;
    }
    held.clear();  // through the base: the deleting destructor picks the aligned delete
}

// ------------------------------------------------------------ nodes

// Nodes of one size, each filled with a pattern of its own, so that a node
// handed out twice or overwritten by the pool shows up.
class Nodes {
public:
    Nodes(std::size_t size, std::size_t count) : size_(size) {
        nodes_.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            auto* p = static_cast<unsigned char*>(node_allocate(size));
            std::memset(p, pattern(i), size);
            nodes_.push_back(p);
        }
    }
    Nodes(Nodes&&) = default;
    Nodes& operator=(Nodes&&) = default;
    ~Nodes() { free(); }

    // True when every node still holds its pattern.
    bool intact() const {
        for (std::size_t i = 0; i < nodes_.size(); ++i) {
            for (std::size_t b = 0; b < size_; ++b) {
                if (nodes_[i][b] != pattern(i)) return false;
            }
        }
        return true;
    }
    bool aligned(std::size_t alignment) const {
        for (unsigned char* p : nodes_) {
            if (address(p) % alignment != 0) return false;
        }
        return true;
    }
    void free() {
        for (unsigned char* p : nodes_) node_deallocate(p, size_);
        nodes_.clear();
    }

private:
    static unsigned char pattern(std::size_t i) { return static_cast<unsigned char>(i * 7 + 1); }
    std::size_t size_;
    std::vector<unsigned char*> nodes_;
};

TEST(Node_pool, every_size_gets_intact_16_byte_aligned_storage) {
    std::vector<Nodes> held;
    for (std::size_t size = 1; size <= 300; ++size) held.emplace_back(size, 50);
    held.emplace_back(1000, 50);  // beyond the pool: the heap
    for (const Nodes& nodes : held) {
        EXPECT_TRUE(nodes.aligned(16));
        EXPECT_TRUE(nodes.intact());
    }
}

// Runs tasks one after another on one long-lived thread, like a thread pool
// of one worker.
class Worker {
public:
    Worker() : thread_([this] { serve(); }) {}
    ~Worker() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            done_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    template <class F>
    auto run(F f) -> decltype(f()) {
        auto task = std::make_shared<std::packaged_task<decltype(f())()>>(std::move(f));
        {
            std::lock_guard<std::mutex> hold(lock_);
            tasks_.push_back([task] { (*task)(); });
        }
        wake_.notify_one();
        return task->get_future().get();
    }

private:
    void serve() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock<std::mutex> hold(lock_);
                wake_.wait(hold, [this] { return done_ || !tasks_.empty(); });
                if (tasks_.empty()) return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool done_ = false;
    std::thread thread_;
};

// Nodes of a few sizes, about 1.3 MiB.
std::vector<Nodes> a_batch() {
    std::vector<Nodes> batch;
    for (std::size_t size : {16, 32, 48, 128}) batch.emplace_back(size, 8000);
    return batch;
}

TEST(Node_pool, nodes_freed_by_another_thread_are_reused_by_the_allocating_thread) {
    Worker worker;
    std::size_t settled = 0;
    for (int round = 0; round < 300; ++round) {
        std::vector<Nodes> batch = worker.run(a_batch);
        for (const Nodes& nodes : batch) ASSERT_TRUE(nodes.intact()) << "round " << round;
        batch.clear();  // freed here, on the main thread
        if (round == 20) settled = node_pool_system_bytes();
    }
    // Without reuse, the 280 later rounds would take 360 MiB more.
    if (node_pool_active()) {
        EXPECT_LE(node_pool_system_bytes(), settled + 4 * MiB);
    }
}

TEST(Node_pool, nodes_outliving_their_thread_are_freed_and_reused) {
    const std::size_t start = node_pool_system_bytes();
    for (int round = 0; round < 100; ++round) {
        std::vector<Nodes> batch;
        std::thread([&] { batch = a_batch(); }).join();
        for (const Nodes& nodes : batch) ASSERT_TRUE(nodes.intact()) << "round " << round;
        if (round % 2) {
            batch.clear();  // here, by a thread that goes on
        } else {
            std::thread([&] { batch.clear(); }).join();  // by one more thread that ends too
        }
    }
    if (node_pool_active()) {
        EXPECT_LE(node_pool_system_bytes(), start + reserve_bytes + 2 * MiB);
    }
}

TEST(Node_pool, empty_chunks_serve_any_size_and_return_to_the_system) {
    if (!node_pool_active()) GTEST_SKIP() << "nodes come from the plain heap";
    const std::size_t start = node_pool_system_bytes();
    // Each size takes about 80 MiB, far more than the reserve keeps.
    std::size_t first_peak = 0;
    for (std::size_t size : {16, 48, 128, 256, 16}) {
        Nodes nodes(size, 80 * MiB / size);
        const std::size_t peak = node_pool_system_bytes();
        if (!first_peak) first_peak = peak;
        EXPECT_LE(peak, first_peak + 4 * MiB) << size << "-byte nodes took new memory";
        nodes.free();
        EXPECT_LE(node_pool_system_bytes(), start + reserve_bytes + MiB) << "after " << size;
    }
}

// A thread-local object constructed before the thread's first node, so that
// its destructor runs after the pool let go of the thread's heap. (It builds
// its tree by hand: the reader's own thread-local state is gone by then.)
struct Late_user {
    std::unique_ptr<Json_descriptor> kept;
    std::string* written = nullptr;
    ~Late_user() {
        velkin::Json_list_descriptor fresh;
        for (int i = 0; i < 3000; ++i) {
            fresh.append_item(velkin::Json_int_descriptor(i));
            fresh.append_item(velkin::Json_string_descriptor(std::to_string(i)));
        }
        *written = fresh.to_json() + " " + kept->to_json();
        kept.reset();
    }
};

TEST(Node_pool, thread_local_destructors_may_still_allocate_and_free) {
    std::string written;
    std::thread([&] {
        static thread_local Late_user late;
        late.written = &written;
        auto kept = std::make_unique<Json_variant_descriptor>();
        kept->from_json("{\"x\":[true,null]}");
        late.kept = std::move(kept);
    }).join();
    std::string expected;
    for (int i = 0; i < 3000; ++i) {
        expected += "," + std::to_string(i) + ",\"" + std::to_string(i) + "\"";
    }
    expected[0] = '[';
    EXPECT_EQ(written, expected + "] {\"x\":[true,null]}");
}

// Several threads read documents, pass the trees to each other and drop
// them, some ending half way; every tree must still write what it read.
TEST(Node_pool, trees_passed_between_threads_stay_intact) {
    const std::string text =
        "[{\"id\":1,\"tags\":[\"a\",\"bb\",\"ccc\"],\"ratio\":0.5,\"ok\":true},"
        "{\"id\":2,\"nested\":[[1],[2,3],{\"k\":null}]}]";
    std::mutex lock;
    std::vector<std::unique_ptr<Json_variant_descriptor>> shared;
    std::vector<std::string> failures;
    auto work = [&](int rounds) {
        for (int i = 0; i < rounds; ++i) {
            auto tree = std::make_unique<Json_variant_descriptor>();
            tree->from_json(text);
            std::unique_ptr<Json_variant_descriptor> other;
            {
                std::lock_guard<std::mutex> hold(lock);
                shared.push_back(std::move(tree));
                if (shared.size() > 64) {
                    std::swap(other, shared[(i * 31) % shared.size()]);
                    shared.erase(shared.begin() + static_cast<long>((i * 31) % shared.size()));
                }
            }
            if (other && other->to_json() != text) {
                std::lock_guard<std::mutex> hold(lock);
                failures.push_back(other->to_json());
            }
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back(work, 3000);
    for (int t = 0; t < 8; ++t) threads.emplace_back(work, 300);  // short-lived
    for (std::thread& t : threads) t.join();
    for (const auto& tree : shared) EXPECT_EQ(tree->to_json(), text);
    EXPECT_TRUE(failures.empty()) << failures.size() << " trees changed, e.g. " << failures.front();
}

}  // namespace

// ------------------------------------------------------------ under AddressSanitizer

#if defined(__SANITIZE_ADDRESS__)
#define VELKIN_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELKIN_TEST_ASAN 1
#endif
#endif

#ifdef VELKIN_TEST_ASAN
namespace {

volatile unsigned char byte_read;

void read_byte(const void* p, std::size_t offset) {
    byte_read = static_cast<const volatile unsigned char*>(p)[offset];
}

struct Misuse {
    const char* name;
    std::function<void()> act;
    bool pool_only;  // meaningless over the plain heap
};

std::ostream& operator<<(std::ostream& out, const Misuse& misuse) { return out << misuse.name; }

const Misuse misuses[] = {
    {"descriptor_read_after_delete",
     [] {
         auto* d = new velkin::Json_int_descriptor(5);
         delete d;
         read_byte(d, 0);  // the vtable pointer
     },
     false},
    {"node_read_after_free",
     [] {
         void* p = node_allocate(48);
         node_deallocate(p, 48);
         read_byte(p, 40);
     },
     false},
    {"node_freed_by_another_thread_read",
     [] {
         void* p = node_allocate(64);
         std::thread([p] { node_deallocate(p, 64); }).join();
         read_byte(p, 8);
     },
     false},
    {"read_past_the_size_asked_for",
     [] {
         void* p = node_allocate(24);  // in a 32-byte slot
         read_byte(p, 24);
     },
     false},
    {"chunk_memory_not_carved_yet",
     [] {
         void* p = node_allocate(256);  // the first of its chunk: a few are carved
         read_byte(p, 200 * 256);
     },
     true},
};

class Node_pool_under_asan : public ::testing::TestWithParam<Misuse> {};

TEST_P(Node_pool_under_asan, misuse_is_reported) {
    if (GetParam().pool_only && !node_pool_active()) GTEST_SKIP() << "nodes come from the plain heap";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(GetParam().act(),
                 "AddressSanitizer: (use-after-poison|heap-use-after-free|heap-buffer-overflow)");
}

INSTANTIATE_TEST_SUITE_P(Misuses, Node_pool_under_asan, ::testing::ValuesIn(misuses),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
#endif
