// Trees built by a program can be deeper than any read accepts. Writing and
// copying them is refused beyond the read limit; destroying them must work
// at any depth without exhausting the stack.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "test_support.hpp"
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

}  // namespace
