// Member names that collide under an unkeyed hash, as an attacker prepares
// them offline, do not collide under the key drawn for this process.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "velkin/detail/tree/keyed_hash.hpp"
#include "velkin/velkin.hpp"

namespace {

// Names whose std::hash agrees in the low `bits` bits: one slot of any
// table of up to 2^bits slots indexed by those bits.
std::vector<std::string> names_colliding_under_std_hash(std::size_t count, unsigned bits) {
    const std::size_t mask = (std::size_t{1} << bits) - 1;
    std::vector<std::string> names;
    for (unsigned long long n = 0; names.size() < count; ++n) {
        std::string name = "k" + std::to_string(n);
        if ((std::hash<std::string_view>()(name) & mask) == 0) names.push_back(name);
    }
    return names;
}

TEST(KeyedHash, PreparedCollisionsSpreadOverTheTable) {
    constexpr unsigned bits = 12;
    const auto names = names_colliding_under_std_hash(600, bits);
    std::map<std::uint64_t, int> slots;
    for (const auto& name : names) ++slots[velkin::detail::keyed_hash(name) & ((1u << bits) - 1)];
    int fullest = 0;
    for (const auto& slot : slots) fullest = std::max(fullest, slot.second);
    // 600 names in 4096 slots: a random hash puts a handful in one slot at most.
    EXPECT_LT(fullest, 8);
    EXPECT_GT(slots.size(), 500u);
}

TEST(KeyedHash, DependsOnEveryByteAndTheLength) {
    using velkin::detail::keyed_hash;
    EXPECT_EQ(keyed_hash("member"), keyed_hash(std::string("member")));
    EXPECT_NE(keyed_hash("member"), keyed_hash("membes"));
    EXPECT_NE(keyed_hash(std::string_view("a\0", 2)), keyed_hash("a"));
    EXPECT_NE(keyed_hash("0123456789abcdefX"), keyed_hash("0123456789abcdefY"));
}

TEST(KeyedHash, ACheckingReadOfPreparedNamesFindsEveryMember) {
    velkin::Json_object_descriptor o;
    for (int i = 0; i < 20; ++i) o.add_member("m" + std::to_string(i), velkin::Json_int_descriptor());
    const auto names = names_colliding_under_std_hash(2000, 13);
    std::string doc = "{";
    for (const auto& name : names) doc += "\"" + name + "\":1,";
    doc += "\"m7\":7}";
    o.from_json(doc);
    ASSERT_EQ(o.member_names.size(), 2020u);
    EXPECT_EQ(o.member(names.back()).to_json(), "1");
    EXPECT_EQ(o.member("m7").to_json(), "7");
    try {
        o.from_json("{\"" + names[1234] + "\":1,\"" + names[1234] + "\":2}");
        FAIL() << "expected the duplicate failure";
    } catch (const std::logic_error& e) {
        EXPECT_EQ(std::string(e.what()), "duplicated definition found for member " + names[1234]);
    }
}

}  // namespace
