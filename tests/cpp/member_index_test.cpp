// find_member on objects large enough to keep an index of their names: the
// first member of a name after changes through the object, by the readers
// and directly in its vectors (all but the one blind spot that
// detail/tree/member_index.hpp names), and a cost that grows with the number of
// lookups, not with its square.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "velkin/detail/tree/object_extras.hpp"
#include "velkin/velkin.hpp"

namespace {

using velkin::Json_object_descriptor;

constexpr int member_count = 200;  // well past the 64 members that are scanned

std::string name_of(int i) { return "m" + std::to_string(i); }

// Members m0 to m199 (ints), then m7 and m150 again.
Json_object_descriptor large_object() {
    Json_object_descriptor o;
    for (int i = 0; i < member_count; ++i) o.add_member(name_of(i), velkin::Json_int_descriptor(i));
    o.add_member("m7", velkin::Json_int_descriptor(-7));
    o.add_member("m150", velkin::Json_int_descriptor(-150));
    return o;
}

// Appends through the vectors themselves, as a C++ caller may.
void push_member(Json_object_descriptor& o, const std::string& name) {
    o.member_descriptors.push_back(std::make_unique<velkin::Json_int_descriptor>());
    o.member_names.push_back(name);
    o.mandatory_flags.push_back(false);
}

void erase_member(Json_object_descriptor& o, std::size_t i) {
    auto at = static_cast<std::ptrdiff_t>(i);
    o.member_descriptors.erase(o.member_descriptors.begin() + at);
    o.member_names.erase(o.member_names.begin() + at);
    o.mandatory_flags.erase(o.mandatory_flags.begin() + at);
}

// Every name the object has, and names it does not have.
std::vector<std::string> names_to_look_up(const Json_object_descriptor& o) {
    std::vector<std::string> names = o.member_names;
    for (const char* absent : {"", "m", "m200", "m1000", "x", "renamed"}) names.push_back(absent);
    for (int i = 0; i < member_count; ++i) names.push_back(name_of(i));
    return names;
}

// Looks every name up `rounds` times (the first lookups after a change scan,
// later ones use the index), each against a scan in member order.
void expect_first_members(const Json_object_descriptor& o, int rounds = 3) {
    for (int round = 0; round < rounds; ++round) {
        for (const std::string& name : names_to_look_up(o)) {
            SCOPED_TRACE("round " + std::to_string(round) + ", name " + name);
            ASSERT_EQ(o.find_member(name), o.index_of(name));
        }
    }
}

struct Change_case {
    const char* name;
    std::function<void(Json_object_descriptor&)> change;
};

const Change_case change_cases[] = {
    {"nothing", [](Json_object_descriptor&) {}},
    {"add_member of a new name", [](Json_object_descriptor& o) {
         o.add_member("renamed", velkin::Json_int_descriptor());
     }},
    {"add_member of a name it has", [](Json_object_descriptor& o) {
         o.add_member("m3", velkin::Json_int_descriptor());
     }},
    {"add_member until the index grows", [](Json_object_descriptor& o) {
         for (int i = 0; i < 3 * member_count; ++i)
             o.add_member("n" + std::to_string(i), velkin::Json_int_descriptor());
     }},
    {"push_back", [](Json_object_descriptor& o) { push_member(o, "renamed"); }},
    {"push_back of a name it has", [](Json_object_descriptor& o) { push_member(o, "m3"); }},
    {"erase the first member", [](Json_object_descriptor& o) { erase_member(o, 0); }},
    {"erase the first of a repeated name", [](Json_object_descriptor& o) { erase_member(o, 7); }},
    // Size and storage end as they were: only the names tell.
    {"erase, then push_back", [](Json_object_descriptor& o) {
         erase_member(o, 7);
         push_member(o, "m7");
     }},
    {"rename in place", [](Json_object_descriptor& o) { o.member_names[5] = "renamed"; }},
    {"rename the first of a repeated name", [](Json_object_descriptor& o) {
         o.member_names[150] = "renamed";
     }},
    {"rename to a name of an earlier member", [](Json_object_descriptor& o) {
         o.member_names[120] = "m3";
     }},
    {"swap two names", [](Json_object_descriptor& o) {
         std::swap(o.member_names[10], o.member_names[190]);
     }},
    {"reverse the names", [](Json_object_descriptor& o) {
         std::reverse(o.member_names.begin(), o.member_names.end());
     }},
    {"assign other names of the same number", [](Json_object_descriptor& o) {
         std::vector<std::string> names;
         for (std::size_t i = 0; i < o.member_names.size(); ++i) names.push_back("k" + std::to_string(i));
         o.member_names = names;
     }},
    {"clear, then push_back", [](Json_object_descriptor& o) {
         o.member_descriptors.clear();
         o.member_names.clear();
         o.mandatory_flags.clear();
         for (int i = member_count; i-- > 0;) push_member(o, name_of(i));
     }},
    {"shrink below the scan limit, then grow", [](Json_object_descriptor& o) {
         while (o.member_names.size() > 10) erase_member(o, o.member_names.size() - 1);
         o.find_member("m3");
         for (int i = 0; i < member_count; ++i) push_member(o, "p" + std::to_string(i));
     }},
    {"checking read that adds members", [](Json_object_descriptor& o) {
         o.from_json(R"({"m3": 30, "renamed": 1, "m7": 70, "added": 2})");
     }},
    {"checking read that makes members null", [](Json_object_descriptor& o) {
         o.from_json(R"({"m3": null, "m150": null})");
     }},
};

void PrintTo(const Change_case& c, std::ostream* os) { *os << c.name; }

class MemberIndex : public ::testing::TestWithParam<Change_case> {};

TEST_P(MemberIndex, FindsTheFirstMemberOfANameAfterTheChange) {
    Json_object_descriptor o = large_object();
    expect_first_members(o);  // builds the index
    GetParam().change(o);
    expect_first_members(o);
    EXPECT_EQ(o.find_member("m7"), o.index_of("m7"));
}

INSTANTIATE_TEST_SUITE_P(Changes, MemberIndex, ::testing::ValuesIn(change_cases),
                         [](const ::testing::TestParamInfo<Change_case>& info) {
                             std::string name = info.param.name;
                             std::replace_if(
                                 name.begin(), name.end(),
                                 [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); },
                                 '_');
                             return name;
                         });

TEST(MemberIndex, RepeatedNamesGiveTheFirstMember) {
    Json_object_descriptor o = large_object();
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(o.find_member("m7"), 7);
        EXPECT_EQ(o.find_member("m150"), 150);
        EXPECT_EQ(&o.member("m7"), o.member_descriptors[7].get());
    }
}

// Reversing the names in place, which keeps their count and storage, puts a
// repeated name's first member behind a member renamed to that name; the
// index must not answer with the later one. Objects of many names, so that
// the probes meet the renamed members in many layouts of the table.
TEST(MemberIndex, AMemberRenamedInPlaceToANameIsNotFoundBeforeTheFirstMemberOfIt) {
    for (int object = 0; object < 2000; ++object) {
        const std::string prefix = "o" + std::to_string(object) + "_";
        Json_object_descriptor o;
        for (int i = 0; i < member_count; ++i) o.add_member(prefix + std::to_string(i), velkin::Json_int_descriptor(i));
        o.add_member(prefix + "7", velkin::Json_int_descriptor(-7));
        o.add_member(prefix + "150", velkin::Json_int_descriptor(-150));
        for (const std::string& name : o.member_names) o.find_member(name);  // builds the index
        std::reverse(o.member_names.begin(), o.member_names.end());
        for (const std::string& name : {prefix + "7", prefix + "150"}) {
            SCOPED_TRACE(name);
            ASSERT_EQ(o.find_member(name), o.index_of(name));
        }
    }
}

// A list read again reads its items into the objects it held, renaming
// their members in place; the second text gives the first two members one
// name, which only the first of them may answer to.
TEST(MemberIndex, ItemsReadAgainAnswerWithTheirNewNames) {
    auto object_text = [](const std::string& first, const std::string& second) {
        std::string text = "{\"" + first + "\":0,\"" + second + "\":1";
        for (int i = 2; i < member_count; ++i) text += ",\"" + name_of(i) + "\":" + std::to_string(i);
        return text + "}";
    };
    velkin::Json_list_descriptor list;  // without an item template: items are variants
    auto item_object = [&list] {
        auto& variant = dynamic_cast<velkin::Json_variant_descriptor&>(*list.items.at(0));
        return dynamic_cast<const Json_object_descriptor*>(variant.held_descriptor.get());
    };
    list.from_json("[" + object_text("m0", "m1") + "]");
    const Json_object_descriptor* item = item_object();
    ASSERT_NE(item, nullptr);
    expect_first_members(*item);
    list.from_json("[" + object_text("m1", "m1") + "]");
    ASSERT_EQ(item_object(), item);  // read into the same object
    expect_first_members(*item);
    EXPECT_EQ(item->find_member("m1"), 0);
}

// Items read again through an item template start from the objects they
// held, which take the template's names in place: here the names of another
// template, whose first two members share a name.
TEST(MemberIndex, ItemsRefilledFromAnotherTemplateAnswerWithItsNames) {
    auto item_template = [](const std::string& first, const std::string& second) {
        Json_object_descriptor o;
        o.add_member(first, velkin::Json_int_descriptor());
        o.add_member(second, velkin::Json_int_descriptor());
        for (int i = 2; i < member_count; ++i) o.add_member(name_of(i), velkin::Json_int_descriptor());
        return o;
    };
    velkin::Json_list_descriptor list;
    list.set_item_descriptor(item_template("m0", "m1"));
    list.from_json(R"([{"m5": 5}])");
    const auto* item = dynamic_cast<const Json_object_descriptor*>(list.items.at(0).get());
    ASSERT_NE(item, nullptr);
    expect_first_members(*item);
    list.set_item_descriptor(item_template("m1", "m1"));
    list.from_json(R"([{"m5": 6}])");
    ASSERT_EQ(list.items.at(0).get(), item);  // read into the same object
    expect_first_members(*item);
    EXPECT_EQ(item->find_member("m1"), 0);
}

TEST(MemberIndex, LookupsFromSeveralThreadsAgree) {
    const Json_object_descriptor o = large_object();
    std::vector<std::string> names = names_to_look_up(o);
    std::vector<int> expected;
    for (const std::string& name : names) expected.push_back(o.index_of(name));
    std::vector<std::vector<int>> found(4);
    std::vector<std::thread> threads;
    for (auto& results : found) {
        threads.emplace_back([&o, &names, &results] {
            for (int round = 0; round < 5; ++round)
                for (const std::string& name : names) results.push_back(o.find_member(name));
        });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& results : found) {
        ASSERT_EQ(results.size(), 5 * expected.size());
        for (std::size_t i = 0; i < results.size(); ++i) ASSERT_EQ(results[i], expected[i % expected.size()]);
    }
}

// Not a timing: the names compared with the one looked up, which a scan
// makes n(n+1)/2 of to find each of n members once (3.2e9 for 80 000).
std::size_t compares_to_find_each_member_once(int count, bool add_while_looking_up) {
    Json_object_descriptor o;
    for (int i = 0; i < count; ++i) {
        o.add_member(name_of(i), velkin::Json_int_descriptor(i));
        if (add_while_looking_up) {
            EXPECT_EQ(o.find_member(name_of(i)), i);
        }
    }
    for (int i = 0; i < count; ++i) EXPECT_EQ(o.find_member(name_of(i)), i);
    velkin::detail::Object_extras* extras = velkin::detail::Object_extras::find(o);
    return extras ? extras->index.name_compares() : 0;
}

TEST(MemberIndex, FindingEachOf80000MembersComparesAFewNamesForEach) {
    constexpr int count = 80000;
    for (bool add_while_looking_up : {false, true}) {
        SCOPED_TRACE(add_while_looking_up ? "looked up as added" : "looked up after");
        std::size_t compares = compares_to_find_each_member_once(count, add_while_looking_up);
        EXPECT_GT(compares, std::size_t{count});
        // Lookups scan until they have compared 32 names per member, then
        // the index answers: 40 per member leaves room for the index's probes.
        EXPECT_LT(compares, std::size_t{40} * count);
    }
}

}  // namespace
