// Trees built by a program can be deeper than any read accepts. Writing and
// copying them is refused beyond the read limit; destroying them must work
// at any depth without exhausting the stack. On a thread whose stack cannot
// hold the depth the limit allows, every walk stops as at the limit.
#include <gtest/gtest.h>
#include <pthread.h>

#include <climits>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "test_support.hpp"
#include "velkin/detail/tree/snapshot.hpp"
#include "velkin/velkin.hpp"

namespace {

using namespace velkin_test;
using velkin::Json_list_descriptor;
using velkin::Json_object_descriptor;

// A list chain [[...[]...]] of `levels` lists.
std::unique_ptr<Json_list_descriptor> list_chain(int levels) {
    auto root = std::make_unique<Json_list_descriptor>();
    Json_list_descriptor* at = root.get();
    for (int i = 1; i < levels; ++i) {
        at->append_item(Json_list_descriptor());
        at = static_cast<Json_list_descriptor*>(at->items.back().get());
    }
    return root;
}

void expect_too_deep(const std::function<void()>& action) {
    try {
        action();
        FAIL() << "expected the nesting error";
    } catch (const std::logic_error& e) {
        EXPECT_EQ(e.what(), what::too_deep);
    }
}

TEST(DeepTrees, AtTheReadLimitTheyAreWrittenAndCopied) {
    auto objects = object_chain(1024);
    std::string text = objects->to_json();
    EXPECT_EQ(text.size(), 1023 * 6 + 2u);
    EXPECT_EQ(objects->clone()->to_json(), text);
    Json_object_descriptor reread;
    reread.from_json(text);
    EXPECT_EQ(reread.to_json(), text);

    auto lists = list_chain(1024);
    EXPECT_EQ(lists->to_json(), std::string(1024, '[') + std::string(1024, ']'));
    EXPECT_EQ(lists->clone()->to_json(), lists->to_json());
}

TEST(DeepTrees, BeyondTheReadLimitWritingAndCopyingAreRefused) {
    auto objects = object_chain(1025);
    expect_too_deep([&] { objects->to_json(); });
    expect_too_deep([&] { objects->clone(); });
    Json_object_descriptor holder;
    expect_too_deep([&] { holder.add_member("x", *objects); });
    EXPECT_TRUE(holder.member_descriptors.empty());

    auto lists = list_chain(1025);
    expect_too_deep([&] { lists->to_json(); });
    expect_too_deep([&] { lists->clone(); });
    // A refused write leaves the depth count as it was.
    EXPECT_EQ(list_chain(3)->to_json(), "[[[]]]");
}

TEST(DeepTrees, AnyDepthIsDestroyedWithoutExhaustingTheStack) {
    for (int levels : {1000, 300000}) {
        object_chain(levels).reset();
        list_chain(levels).reset();
    }
    // Through variants too: each list item of a read list is a variant.
    auto lists = list_chain(2);
    auto* inner = static_cast<Json_list_descriptor*>(lists->items.back().get());
    for (int i = 0; i < 200000; ++i) {
        auto next = std::make_unique<velkin::Json_variant_descriptor>();
        next->held_descriptor = std::make_unique<Json_list_descriptor>();
        auto* list = static_cast<Json_list_descriptor*>(next->held_descriptor.get());
        inner->items.push_back(std::move(next));
        inner = list;
    }
    lists.reset();
}

// ---------------------------------------------------------------- small stacks

// How `walk` ends on a new thread of `stack_size` bytes of stack.
std::string outcome_on_stack(std::size_t stack_size, const std::function<void()>& walk) {
    struct Job {
        const std::function<void()>& walk;
        std::string ended;
    } job{walk, "not run"};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, stack_size);
    pthread_t thread;
    void* (*run)(void*) = [](void* p) -> void* {
        auto& job = *static_cast<Job*>(p);
        job.ended = outcome(job.walk);
        return nullptr;
    };
    if (pthread_create(&thread, &attributes, run, &job) == 0) pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    return job.ended;
}

// What the walks take: trees 1024 levels deep, the deepest a read accepts.
struct Deep_inputs {
    std::unique_ptr<velkin::Json_descriptor> tree;
    std::string text;
    std::string snapshot;
    std::vector<std::unique_ptr<velkin::Json_descriptor>> doomed;  // one to destroy per walk
};

Deep_inputs deep_inputs(bool objects, std::size_t copies) {
    Deep_inputs in;
    if (objects)
        in.tree = object_chain(1024);
    else
        in.tree = list_chain(1024);
    in.text = in.tree->to_json();
    in.snapshot = velkin::detail::encode_snapshot(*in.tree);
    for (std::size_t i = 0; i < copies; ++i) in.doomed.push_back(in.tree->clone());
    return in;
}

const std::string snapshot_too_deep = runtime("snapshot: nesting too deep");

struct Stack_walk {
    const char* name;
    std::function<void(Deep_inputs&)> walk;
    std::string too_deep;  // how it ends where the stack is too small; "ok": it never fails
};

const std::vector<Stack_walk> stack_walks = {
    {"read", [](Deep_inputs& in) { velkin::Json_variant_descriptor().from_json(in.text); },
     too_deep},
    {"read_stream",
     [](Deep_inputs& in) {
         std::istringstream is(in.text);
         velkin::Json_variant_descriptor().json_parse(is);
     },
     too_deep},
    {"checking_read", [](Deep_inputs& in) { in.tree->clone()->from_json(in.text); }, too_deep},
    {"write", [](Deep_inputs& in) { in.tree->to_json(); }, too_deep},
    {"clone", [](Deep_inputs& in) { in.tree->clone(); }, too_deep},
    {"json_schema", [](Deep_inputs& in) { velkin::to_json_schema(*in.tree); }, too_deep},
    {"encode_snapshot", [](Deep_inputs& in) { velkin::detail::encode_snapshot(*in.tree); },
     snapshot_too_deep},
    {"decode_snapshot", [](Deep_inputs& in) { velkin::detail::decode_snapshot(in.snapshot); },
     snapshot_too_deep},
    {"destroy", [](Deep_inputs& in) { in.doomed.pop_back(); }, "ok"},
};

// The smallest stack a thread can have, stacks in between, and one that
// holds every walk of 1024 levels, sanitized builds included.
const std::size_t smallest_stack = PTHREAD_STACK_MIN;
const std::size_t ample_stack = 16 << 20;
const std::vector<std::size_t> stack_sizes = {
    smallest_stack, 24 << 10,  32 << 10,  48 << 10,  64 << 10, 96 << 10, 128 << 10,
    192 << 10,      256 << 10, 384 << 10, 512 << 10, 768 << 10, 1 << 20, ample_stack};

class SmallStacks : public ::testing::TestWithParam<std::tuple<bool, Stack_walk>> {};

TEST_P(SmallStacks, AWalkStopsAsAtTheDepthLimit) {
    const auto& [objects, walk] = GetParam();
    Deep_inputs in = deep_inputs(objects, stack_sizes.size());
    for (std::size_t size : stack_sizes) {
        std::string ended = outcome_on_stack(size, [&] { walk.walk(in); });
        if (size == smallest_stack)
            EXPECT_EQ(ended, walk.too_deep) << "stack of " << size << " bytes";
        else if (size == ample_stack)
            EXPECT_EQ(ended, "ok") << "stack of " << size << " bytes";
        else
            EXPECT_TRUE(ended == "ok" || ended == walk.too_deep)
                << "stack of " << size << " bytes: " << ended;
    }
}

std::string small_stack_name(const ::testing::TestParamInfo<std::tuple<bool, Stack_walk>>& info) {
    const char* shape = std::get<0>(info.param) ? "objects_" : "lists_";
    return shape + std::string(std::get<1>(info.param).name);
}

INSTANTIATE_TEST_SUITE_P(Walks, SmallStacks,
                         ::testing::Combine(::testing::Bool(), ::testing::ValuesIn(stack_walks)),
                         small_stack_name);

// A tree far deeper than any read, destroyed on the smallest stack.
TEST(SmallStacks, AnyDepthIsDestroyed) {
    auto lists = list_chain(100000);
    EXPECT_EQ(outcome_on_stack(smallest_stack, [&] { lists.reset(); }), "ok");
    EXPECT_EQ(lists, nullptr);
}

}  // namespace
