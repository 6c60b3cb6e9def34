// Snapshots of descriptor trees (velkin/detail/tree/snapshot.hpp): every part of
// the value and the schema survives a round trip, and hostile bytes fail
// with Snapshot_error and an exact message, never with a crash or an
// allocation the input did not pay for.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <new>
#include <limits>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "test_support.hpp"
#include "velkin/detail/tree/snapshot.hpp"
#include "velkin/velkin.hpp"

namespace {

using namespace velkin;
using detail::decode_snapshot;
using detail::encode_snapshot;
using detail::restore_snapshot;
using detail::Snapshot_error;
using velkin_test::learned;
using velkin_test::object_chain;
using velkin_test::repeat;

// ---------------------------------------------------------------- observing

// Everything a tree holds, field by field, read without the snapshot code:
// the exact type, values (floats by their bits), flags, names, templates.
std::string describe(const Json_descriptor& d) {
    // The checks compare exact types, so a type derived from a core one is not taken for its base:
    // Own_kind below derives from Json_int_descriptor and comes out as "foreign", not as "int 0".
    // A dynamic_cast would accept it.
    const std::type_info& type = typeid(d);
    if (type == typeid(Json_descriptor)) return "plain";
    if (type == typeid(Json_null_descriptor)) return "null";
    if (type == typeid(Json_bool_descriptor))
        return static_cast<const Json_bool_descriptor&>(d).value ? "true" : "false";
    if (type == typeid(Json_int_descriptor))
        return "int " + std::to_string(static_cast<const Json_int_descriptor&>(d).value);
    if (type == typeid(Json_float_descriptor)) {
        // The bits are compared in place of the number because NaN is unequal to itself and -0.0f
        // equals 0.0f: a comparison by value would fail on a correct NaN and miss a lost sign. The
        // copy through memcpy avoids reading a float through an integer pointer.
        std::uint32_t bits;
        std::memcpy(&bits, &static_cast<const Json_float_descriptor&>(d).value, sizeof bits);
        return "float " + std::to_string(bits);
    }
    if (type == typeid(Json_string_descriptor)) {
        const std::string& s = static_cast<const Json_string_descriptor&>(d).value;
        // The size in front keeps content from passing for structure: "s" gives "string 1:s", and
        // a value holding ";" or "}" cannot be mistaken for the end of a member. NUL bytes are
        // kept, as the whole std::string is appended.
        return "string " + std::to_string(s.size()) + ":" + s;
    }
    if (type == typeid(Json_variant_descriptor)) {
        const auto& v = static_cast<const Json_variant_descriptor&>(d);
        return "variant(" + (v.held_descriptor ? describe(*v.held_descriptor) : "") + ")";
    }
    if (type == typeid(Json_object_descriptor)) {
        const auto& o = static_cast<const Json_object_descriptor&>(d);
        std::string out = o.allow_undefined_members ? "object+{" : "object-{";
        // The three vectors are parallel: index i picks a member's name, its mandatory flag and
        // its descriptor. A mandatory "id" holding the integer 0 gives "2:id!=int 0;", an optional
        // one "2:id=int 0;". The order of members is part of the result.
        for (std::size_t i = 0; i < o.member_names.size(); ++i) {
            out += std::to_string(o.member_names[i].size()) + ":" + o.member_names[i];
            out += o.mandatory_flags[i] ? "!=" : "=";
            out += describe(*o.member_descriptors[i]) + ";";
        }
        return out + "}";
    }
    if (type == typeid(Json_list_descriptor)) {
        const auto& l = static_cast<const Json_list_descriptor&>(d);
        std::string out = l.allow_null_values ? "list+" : "list-";
        // A list without a template gives "<>", so a missing template differs from one that is
        // present: "list+<>[]" against "list+<int 0>[]". KeepsWhatCloneLeavesOut searches for
        // these very pieces.
        out += "<" + (l.item_descriptor ? describe(*l.item_descriptor) : "") + ">[";
        for (const auto& item : l.items) out += describe(*item) + ";";
        return out + "]";
    }
    return "foreign";
}

// "ok", or the Snapshot_error's message.
template <class F>
std::string snapshot_outcome(F&& f) {
    // Just Snapshot_error becomes text. Another exception, std::bad_alloc for instance, passes
    // through and fails the test that called, so an allocation failure cannot be mistaken for an
    // orderly refusal.
    try {
        f();
    } catch (const Snapshot_error& e) {
        return e.what();
    }
    return "ok";
}

// The version is appended as a raw byte, not as a digit, which makes the header five bytes long.
// The root's tag is therefore at index 5, where the restore test for hostile bytes looks for it.
std::string header(unsigned char version = 1) { return std::string("VKSN") + static_cast<char>(version); }

// Taking int lets the tables write values above 127, such as 0x80 or 255, without a narrowing
// error where char is signed; the cast then keeps the low eight bits.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

// ---------------------------------------------------------------- trees

template <class T>
std::unique_ptr<Json_descriptor> held(const T& value) {
    // clone() is virtual, so held(*learned(...)) keeps the object although T is then plain
    // Json_descriptor. The variant owns the clone, and `value` may be a temporary.
    auto v = std::make_unique<Json_variant_descriptor>();
    v->held_descriptor = value.clone();
    return v;
}

std::unique_ptr<Json_descriptor> float_of(float value) { return std::make_unique<Json_float_descriptor>(value); }

// An object whose member list has an item template, an object whose own
// member list has a template again: templates two deep, with flags set at
// every level.
std::unique_ptr<Json_descriptor> nested_templates() {
    auto inner_list = std::make_unique<Json_list_descriptor>();
    inner_list->allow_null_values = false;
    inner_list->item_descriptor = std::make_unique<Json_int_descriptor>();
    Json_object_descriptor item;
    item.allow_undefined_members = false;
    item.add_member("id", Json_int_descriptor(), true);
    item.add_member("tags", Json_list_descriptor());
    // Index 1 is "tags" because "id" was added first; the unchecked cast relies on that order. The
    // template is set on the list that the object already holds, and inner_list is empty after the
    // move.
    static_cast<Json_list_descriptor&>(*item.member_descriptors[1]).item_descriptor =
        std::move(inner_list);
    auto root = std::make_unique<Json_object_descriptor>();
    root->add_member("name", Json_string_descriptor("n"), true);
    root->add_member("items", Json_list_descriptor());
    // Index 1 is "items", the second member added. The list gets both a template and an item, so a
    // snapshot that mixed up the two would change the description.
    auto& items = static_cast<Json_list_descriptor&>(*root->member_descriptors[1]);
    items.item_descriptor = item.clone();
    items.append_item(item);
    return root;
}

// One row of the table below. `make` builds a new tree on each call, so a test can change or
// destroy its tree without touching the one another test gets.
struct Tree {
    const char* name;
    std::function<std::unique_ptr<Json_descriptor>()> make;
};

// GoogleTest makes this part of the test's name, so the names in the table must be unique and made
// of letters, digits and underscores.
std::string tree_name(const ::testing::TestParamInfo<Tree>& info) { return info.param.name; }

// The table must stand above INSTANTIATE_TEST_SUITE_P: objects of one source file are initialized
// in order of definition, and ValuesIn reads the vector while the program starts. The numeric rows
// are the edges a wrong width, sign or float conversion would break, and string_long has 300 bytes
// so that its length no longer fits in one length byte.
const std::vector<Tree> trees = {
    {"plain", [] { return std::make_unique<Json_descriptor>(); }},
    {"null", [] { return std::make_unique<Json_null_descriptor>(); }},
    {"false", [] { return std::make_unique<Json_bool_descriptor>(false); }},
    {"true", [] { return std::make_unique<Json_bool_descriptor>(true); }},
    {"int_min", [] { return std::make_unique<Json_int_descriptor>(std::numeric_limits<std::int64_t>::min()); }},
    {"int_max", [] { return std::make_unique<Json_int_descriptor>(std::numeric_limits<std::int64_t>::max()); }},
    {"int_minus_one", [] { return std::make_unique<Json_int_descriptor>(-1); }},
    {"float", [] { return float_of(1.5f); }},
    {"float_negative_zero", [] { return float_of(-0.0f); }},
    {"float_infinity", [] { return float_of(-std::numeric_limits<float>::infinity()); }},
    {"float_nan", [] { return float_of(std::numeric_limits<float>::quiet_NaN()); }},
    {"float_smallest", [] { return float_of(std::numeric_limits<float>::denorm_min()); }},
    {"string_empty", [] { return std::make_unique<Json_string_descriptor>(""); }},
    {"string_any_bytes", [] { return std::make_unique<Json_string_descriptor>(std::string("a\0\xff\xc3\xa9", 5)); }},
    {"string_long", [] { return std::make_unique<Json_string_descriptor>(std::string(300, 'x')); }},
    {"variant_empty", [] { return std::make_unique<Json_variant_descriptor>(); }},
    {"variant_null", [] { return held(Json_null_descriptor()); }},
    {"variant_plain", [] { return held(Json_descriptor()); }},
    {"variant_bool", [] { return held(Json_bool_descriptor(true)); }},
    {"variant_int", [] { return held(Json_int_descriptor(-7)); }},
    {"variant_float", [] { return held(Json_float_descriptor(0.25f)); }},
    {"variant_string", [] { return held(Json_string_descriptor("s")); }},
    {"variant_object", [] { return held(*learned(R"({"a":[1,{"b":null}]})")); }},
    {"variant_list", [] {
         auto v = std::make_unique<Json_variant_descriptor>();
         v->from_json(R"([1,"x",[true]])");
         return std::unique_ptr<Json_descriptor>(std::move(v));
     }},
    {"object_empty_closed", [] {
         auto o = std::make_unique<Json_object_descriptor>();
         o->allow_undefined_members = false;
         return std::unique_ptr<Json_descriptor>(std::move(o));
     }},
    {"object_flags_and_repeated_names", [] {
         // Members are kept by position, so the repeated "a" must come back twice with its own
         // value and flag. The last name gives its length, 3, because building it from the literal
         // alone would stop at the NUL in the middle.
         auto o = std::make_unique<Json_object_descriptor>();
         o->add_member("a", Json_int_descriptor(1), true);
         o->add_member("", Json_null_descriptor());
         o->add_member("a", Json_string_descriptor("second"));
         o->add_member(std::string("\xff\0n", 3), Json_bool_descriptor(true), true);
         return std::unique_ptr<Json_descriptor>(std::move(o));
     }},
    {"object_learned", [] { return learned(R"({"id":1,"f":2.5,"s":"t","n":null,"l":[1,[2],{"x":"y"}],"o":{}})"); }},
    {"list_empty_no_nulls", [] {
         auto l = std::make_unique<Json_list_descriptor>();
         l->allow_null_values = false;
         return std::unique_ptr<Json_descriptor>(std::move(l));
     }},
    {"list_template_and_items", [] {
         auto l = std::make_unique<Json_list_descriptor>();
         l->set_item_descriptor(Json_string_descriptor());
         l->from_json(R"(["a",null,"b"])");
         return std::unique_ptr<Json_descriptor>(std::move(l));
     }},
    {"list_variant_template", [] {
         // The template is itself a variant that holds nothing, and the list has no items: the
         // description is "list+<variant()>[]".
         auto l = std::make_unique<Json_list_descriptor>();
         l->set_item_descriptor(Json_variant_descriptor());
         return std::unique_ptr<Json_descriptor>(std::move(l));
     }},
    {"nested_templates", nested_templates},
};

// A default-constructed descriptor of the exact type of `d`.
std::unique_ptr<Json_descriptor> fresh_of(const Json_descriptor& d) {
    // The exact type matters here because restore_snapshot refuses a target of another kind than
    // the root. The last return serves the plain descriptor; a type outside the core would land
    // there too, but the table has none.
    const std::type_info& type = typeid(d);
    if (type == typeid(Json_null_descriptor)) return std::make_unique<Json_null_descriptor>();
    if (type == typeid(Json_bool_descriptor)) return std::make_unique<Json_bool_descriptor>();
    if (type == typeid(Json_int_descriptor)) return std::make_unique<Json_int_descriptor>();
    if (type == typeid(Json_float_descriptor)) return std::make_unique<Json_float_descriptor>();
    if (type == typeid(Json_string_descriptor)) return std::make_unique<Json_string_descriptor>();
    if (type == typeid(Json_variant_descriptor)) return std::make_unique<Json_variant_descriptor>();
    if (type == typeid(Json_object_descriptor)) return std::make_unique<Json_object_descriptor>();
    if (type == typeid(Json_list_descriptor)) return std::make_unique<Json_list_descriptor>();
    return std::make_unique<Json_descriptor>();
}

// Each TEST_P of this suite runs once for each row of `trees`, which it reads through GetParam().
class SnapshotRoundTrip : public ::testing::TestWithParam<Tree> {};

TEST_P(SnapshotRoundTrip, DecodeGivesTheSameTree) {
    auto tree = GetParam().make();
    // Two checks complement each other: describe() knows nothing of the format and shows that the
    // content came through, while encoding the copy again shows that the same tree gives the same
    // bytes.
    std::string snapshot = encode_snapshot(*tree);
    auto copy = decode_snapshot(snapshot);
    EXPECT_EQ(describe(*copy), describe(*tree));
    EXPECT_EQ(encode_snapshot(*copy), snapshot);
}

TEST_P(SnapshotRoundTrip, RestoreIntoAFreshDescriptorGivesTheSameTree) {
    auto tree = GetParam().make();
    auto target = fresh_of(*tree);
    // An ASSERT, not an EXPECT: restoring into a changed target throws, so there is no point in
    // going on if a new descriptor does not count as constructed.
    ASSERT_TRUE(detail::is_as_constructed(*target));
    restore_snapshot(*target, encode_snapshot(*tree));
    EXPECT_EQ(describe(*target), describe(*tree));
}

TEST_P(SnapshotRoundTrip, EveryTruncationFailsCleanly) {
    auto tree = GetParam().make();
    std::string snapshot = encode_snapshot(*tree);
    // The full size is left out, as that input is valid. Two messages are possible because a cut
    // can fall inside a field or just after a count. For a list holding true, the bytes after the
    // header are 8 1 1 3: cut to 8 1 the count itself is missing, and cut to 8 1 1 the count
    // claims one item with no bytes left.
    for (std::size_t size = 0; size < snapshot.size(); ++size) {
        std::string message = snapshot_outcome([&] { decode_snapshot(snapshot.substr(0, size)); });
        EXPECT_TRUE(message == "snapshot: truncated" || message == "snapshot: count exceeds the remaining bytes")
            << "size " << size << ": " << message;
    }
}

// Every single byte changed to every value either decodes to a tree whose
// snapshot is a fixed point, or fails with a Snapshot_error.
TEST_P(SnapshotRoundTrip, EveryChangedByteDecodesOrFailsCleanly) {
    auto tree = GetParam().make();
    std::string snapshot = encode_snapshot(*tree);
    for (std::size_t at = 0; at < snapshot.size(); ++at) {
        // The work is the size times 256: string_long has 5 + 1 + 2 + 300 = 308 bytes, which makes
        // 78848 changed snapshots. One of the 256 values is the byte already there, so the
        // unchanged snapshot is covered as well.
        for (int value = 0; value < 256; ++value) {
            std::string changed = snapshot;
            changed[at] = static_cast<char>(value);
            try {
                auto decoded = decode_snapshot(changed);
                std::string again = encode_snapshot(*decoded);
                // The new encoding is compared with its own round trip, not with `changed`: the
                // test asks for a stable result and does not claim that the changed bytes come
                // back as they were.
                EXPECT_EQ(encode_snapshot(*decode_snapshot(again)), again);
            } catch (const Snapshot_error&) {
            }
        }
    }
}

// Room is made ahead for every count of a well-formed snapshot, exactly: its
// counts together never claim more than its bytes.
bool room_is_exact(const Json_descriptor& d) {
    // Capacity equal to size is the trace of a reserve made with the right count. The six members
    // of object_learned, added one by one to a vector that doubles, would end with a capacity of
    // 8. Counts such as 1, 2 or 4 would match either way, so the larger odd-sized trees carry the
    // proof.
    if (auto* o = dynamic_cast<const Json_object_descriptor*>(&d)) {
        if (o->member_descriptors.capacity() != o->member_descriptors.size() ||
            o->member_names.capacity() != o->member_names.size())
            return false;
        for (const auto& member : o->member_descriptors)
            if (!room_is_exact(*member)) return false;
    } else if (auto* l = dynamic_cast<const Json_list_descriptor*>(&d)) {
        if (l->items.capacity() != l->items.size()) return false;
        if (l->item_descriptor && !room_is_exact(*l->item_descriptor)) return false;
        for (const auto& item : l->items)
            if (!room_is_exact(*item)) return false;
    } else if (auto* v = dynamic_cast<const Json_variant_descriptor*>(&d)) {
        return !v->held_descriptor || room_is_exact(*v->held_descriptor);
    }
    // Reached by the types without children, and by objects and lists whose whole subtree passed.
    return true;
}

TEST_P(SnapshotRoundTrip, EveryCountGetsItsRoomAhead) {
    auto tree = GetParam().make();
    EXPECT_TRUE(room_is_exact(*decode_snapshot(encode_snapshot(*tree))));
}

// The generated names read like Trees/SnapshotRoundTrip.DecodeGivesTheSameTree/int_min, so a
// single tree can be picked with a test filter.
INSTANTIATE_TEST_SUITE_P(Trees, SnapshotRoundTrip, ::testing::ValuesIn(trees), tree_name);

TEST(Snapshot, KeepsWhatCloneLeavesOut) {
    auto tree = nested_templates();
    // member() gives a reference into the tree, so `tree` must outlive `items`; the same holds for
    // `copy` and `copied_items`.
    auto& items = static_cast<Json_object_descriptor&>(*tree).member("items");
    EXPECT_EQ(describe(*items.clone()).find("list+<>"), 0u);  // clone() drops the template
    auto copy = decode_snapshot(encode_snapshot(*tree));
    auto& copied_items = static_cast<Json_object_descriptor&>(*copy).member("items");
    EXPECT_EQ(describe(copied_items), describe(items));
    EXPECT_NE(describe(copied_items).find("list+<object-{"), std::string::npos);
}

TEST(Snapshot, CopiesAreIndependent) {
    auto tree = nested_templates();
    auto copy = decode_snapshot(encode_snapshot(*tree));
    std::string before = describe(*tree);
    // The changes reach a string member, the items of a list, a list inside an item and, on the
    // next line, a flag. A node shared between the trees would show in the description of the
    // first.
    copy->from_json(R"({"name":"m","items":[{"id":5,"tags":[[1,2]]}]})");
    static_cast<Json_object_descriptor&>(*copy).mandatory_flags[0] = false;
    EXPECT_EQ(describe(*tree), before);
    // Proves that the changes took hold; without it the check above would pass even if nothing had
    // been altered.
    EXPECT_NE(describe(*copy), before);
}

TEST(Snapshot, HeaderIsMagicAndVersion) {
    // A round trip passes with any layout the encoder and decoder agree on. The literal bytes in
    // this test pin the layout itself, so a change to it shows up here.
    EXPECT_EQ(encode_snapshot(Json_null_descriptor()), header() + bytes({1}));
    // The integer is written as eight bytes in two's complement, lowest byte first: -2 is 0xfe
    // followed by seven times 0xff.
    EXPECT_EQ(encode_snapshot(Json_int_descriptor(-2)), header() + bytes({4, 0xfe, 255, 255, 255, 255, 255, 255, 255}));
    Json_list_descriptor l;
    l.append_item(Json_bool_descriptor(true));
    // After the tag 8 come the flags, 1 because a new list allows null values, then the count 1
    // and the item. A bool takes a single byte, as its value is part of the tag.
    EXPECT_EQ(encode_snapshot(l), header() + bytes({8, 1, 1, 3}));
}

// ---------------------------------------------------------------- hostile bytes

// `depth` lists, each the one item of the list around it.
std::string nested_lists_snapshot(std::size_t depth) {
    // `depth` must be at least 1, as depth - 1 is unsigned and would wrap around. Depth 2 gives 8
    // 1 1, a list of one item, and then 8 1 0, the empty list inside it.
    return header() + repeat(bytes({8, 1, 1}), depth - 1) + bytes({8, 1, 0});
}

// `depth` lists, each the item template of the list around it.
std::string nested_templates_snapshot(std::size_t depth) {
    // Flags 3 add the template bit to the null bit. A template is written before the count of its
    // list, so the outer counts, all 0, pile up at the end: depth 2 gives 8 3, then 8 1 0, then 0.
    // Here too `depth` must be at least 1.
    return header() + repeat(bytes({8, 3}), depth - 1) + bytes({8, 1, 0}) + repeat(bytes({0}), depth - 1);
}

std::string leb128(std::size_t n) {
    std::string out;
    // Seven bits go into each byte, lowest first, with the top bit set while more follow. 300
    // gives 0xAC, then 300 >> 7 = 2 gives 0x02. Zero skips the loop and still takes one byte.
    for (; n >= 0x80; n >>= 7) out.push_back(static_cast<char>(n | 0x80));
    out.push_back(static_cast<char>(n));
    return out;
}

// `levels` lists inside each other, each claiming `claim` items, the
// innermost followed by as many: every count is within the bytes left, but
// the counts of all levels claim those bytes `levels` times over.
std::string nested_list_claims(std::size_t levels, std::size_t claim) {
    // A zero byte is a complete item. With 2 levels and a claim of 3 the bytes are 8 0 3, 8 0 3, 0
    // 0 0: the inner list uses up the three zeros, and the outer one, which has one item by then,
    // finds no bytes for its second.
    return header() + repeat(bytes({8, 0}) + leb128(claim), levels) + std::string(claim, '\0');
}

// The same with objects; a member takes three bytes: flags, name length and
// the tag of its node.
std::string nested_object_claims(std::size_t levels, std::size_t claim) {
    // The two zeros after each count are the flags and the empty name of the first member, whose
    // node is the object of the next level.
    return header() + repeat(bytes({7, 0}) + leb128(claim) + bytes({0, 0}), levels) +
           std::string(3 * claim, '\0');
}

// The message "ok" marks input that must decode, used for the trees exactly at the depth limit.
struct Hostile {
    const char* name;
    std::string bytes;
    std::string message;
};

std::string hostile_name(const ::testing::TestParamInfo<Hostile>& info) { return info.param.name; }

// The encoding itself is valid, so it is refused for its size against the input and not as an
// invalid length.
const std::string too_many = bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01});  // 2^56

// Some rows sit right at a limit. In length_not_shortest, 0x81 0x00 stands for 1, which fits in
// one byte. In length_over_64_bits, nine bytes carry 63 bits, so the tenth may add a single bit
// and 0x02 is too much. In object_count_beyond_smallest_members, two members need at least 2 * 3 =
// 6 bytes and 5 are left. "VK" is a beginning of the magic and counts as truncated, while "x" can
// never become one.
const std::vector<Hostile> hostile = {
    {"empty", "", "snapshot: truncated"},
    {"magic_prefix", "VK", "snapshot: truncated"},
    {"header_only", header(), "snapshot: truncated"},
    {"wrong_magic", "VKSM" + bytes({1, 1}), "snapshot: not a descriptor snapshot"},
    {"short_wrong_magic", "x", "snapshot: not a descriptor snapshot"},
    {"json_text", "{\"a\":1}", "snapshot: not a descriptor snapshot"},
    {"newer_version", header(2) + bytes({1}),
     "snapshot: format version 2 is not supported (this build reads version 1)"},
    {"version_zero", header(0) + bytes({1}),
     "snapshot: format version 0 is not supported (this build reads version 1)"},
    {"unknown_tag", header() + bytes({10}), "snapshot: unknown tag 10"},
    {"unknown_tag_255", header() + bytes({255}), "snapshot: unknown tag 255"},
    {"unknown_item_tag", header() + bytes({8, 1, 1, 42}), "snapshot: unknown tag 42"},
    {"trailing_byte", header() + bytes({1, 1}), "snapshot: trailing bytes"},
    {"two_roots", header() + bytes({4, 0, 0, 0, 0, 0, 0, 0, 0, 1}), "snapshot: trailing bytes"},
    {"short_int", header() + bytes({4, 1, 2, 3}), "snapshot: truncated"},
    {"short_float", header() + bytes({5, 0, 0}), "snapshot: truncated"},
    {"string_longer_than_input", header() + bytes({6, 5}) + "abc", "snapshot: truncated"},
    {"string_huge_length", header() + bytes({6}) + too_many, "snapshot: truncated"},
    {"list_huge_count", header() + bytes({8, 1}) + too_many + bytes({1, 1}),
     "snapshot: count exceeds the remaining bytes"},
    {"list_count_one_too_many", header() + bytes({8, 1, 3, 1, 1}), "snapshot: count exceeds the remaining bytes"},
    {"object_huge_count", header() + bytes({7, 1}) + too_many + bytes({0, 0, 1}),
     "snapshot: count exceeds the remaining bytes"},
    {"object_count_beyond_smallest_members", header() + bytes({7, 1, 2, 0, 0, 1, 0, 0}),
     "snapshot: count exceeds the remaining bytes"},
    {"name_longer_than_input", header() + bytes({7, 1, 1, 0, 9, 'a', 1}), "snapshot: truncated"},
    {"length_not_shortest", header() + bytes({6, 0x81, 0x00, 'a'}), "snapshot: invalid length"},
    {"length_over_64_bits",
     header() + bytes({6, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02}), "snapshot: invalid length"},
    {"length_eleven_bytes",
     header() + bytes({6, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x81, 0x00}),
     "snapshot: invalid length"},
    {"object_flags", header() + bytes({7, 3, 0}), "snapshot: invalid flags 3"},
    {"member_flags", header() + bytes({7, 1, 1, 2, 0, 1}), "snapshot: invalid flags 2"},
    {"list_flags", header() + bytes({8, 4, 0}), "snapshot: invalid flags 4"},
    {"variant_flags", header() + bytes({9, 0x81}), "snapshot: invalid flags 129"},
    {"variant_in_variant", header() + bytes({9, 1, 9, 0}), "snapshot: a variant holds a variant"},
    {"template_without_node", header() + bytes({8, 2}), "snapshot: truncated"},
    {"lists_at_the_limit", nested_lists_snapshot(1024), "ok"},
    {"lists_too_deep", nested_lists_snapshot(1025), "snapshot: nesting too deep"},
    {"templates_at_the_limit", nested_templates_snapshot(1024), "ok"},
    {"templates_too_deep", nested_templates_snapshot(1025), "snapshot: nesting too deep"},
    {"lists_far_too_deep", nested_lists_snapshot(1000000), "snapshot: nesting too deep"},
    {"nested_list_claims", nested_list_claims(100, 10000), "snapshot: truncated"},
    {"nested_object_claims", nested_object_claims(100, 3000), "snapshot: truncated"},
};

class SnapshotHostile : public ::testing::TestWithParam<Hostile> {};

TEST_P(SnapshotHostile, FailsWithItsMessage) {
    const Hostile& h = GetParam();
    EXPECT_EQ(snapshot_outcome([&] { decode_snapshot(h.bytes); }), h.message);
}

// Restoring checks the same bytes in the same way, and leaves the target as
// it was when they fail.
TEST_P(SnapshotHostile, RestoreFailsWithItsMessageAndLeavesTheTarget) {
    const Hostile& h = GetParam();
    // The target is a list for all rows, whatever root the bytes hold, so rows with another root
    // may be refused for their kind before their own fault is reached.
    Json_list_descriptor target;
    std::string message = snapshot_outcome([&] { restore_snapshot(target, h.bytes); });
    // With five bytes or fewer there is no root tag. This also guards the next line, where the &&
    // keeps h.bytes[5] from being read on shorter input.
    bool fails_in_header = h.bytes.size() <= 5 || h.message.find("version") != std::string::npos ||
                           h.message.find("not a descriptor") != std::string::npos;
    bool root_is_list = !fails_in_header && h.bytes[5] == 8;
    if (fails_in_header || root_is_list)
        EXPECT_EQ(message, h.message);
    else
        EXPECT_EQ(message.rfind("snapshot: ", 0), 0u) << message;
    // The rows at the depth limit succeed and fill the target, so they are left out of this check.
    if (message != "ok") {
        EXPECT_TRUE(detail::is_as_constructed(target));
    }
}

INSTANTIATE_TEST_SUITE_P(Bytes, SnapshotHostile, ::testing::ValuesIn(hostile), hostile_name);

// ---------------------------------------------------------------- memory

#if defined(__SANITIZE_ADDRESS__)
constexpr bool address_sanitizer = true;
#elif defined(__has_feature)
// Clang expands __has_feature to 0 or 1 in ordinary code as well as in #if, so it can initialize
// the constant. GCC is covered by the macro tested first.
constexpr bool address_sanitizer = __has_feature(address_sanitizer);
#else
constexpr bool address_sanitizer = false;
#endif

// The address space of this process, in bytes.
std::size_t address_space() {
    // The file is read word by word until "VmSize:", whose next word is a number in KiB: 5000
    // gives 5120000 bytes. This needs Linux; where the field is not found the result is 0.
    std::ifstream status("/proc/self/status");
    for (std::string field; status >> field;) {
        std::size_t kib = 0;
        if (field == "VmSize:" && status >> kib) return kib * 1024;
    }
    return 0;
}

// How a decode of `bytes` ends in a child process whose address space may
// grow by `room` bytes at most.
std::string decode_within(const std::string& bytes, std::size_t room) {
    // The limit is set in a child because it would otherwise stay in force for the tests that
    // follow. The child sends the outcome as text through the pipe; the parent collects it and
    // then checks how the child ended.
    int ends[2];
    if (::pipe(ends) != 0) return "no pipe";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ends[0]);
        // RLIMIT_AS bounds the whole address space, not its growth, so the size already in use is
        // added. It is measured in the child, which has inherited the parent's mappings.
        const rlim_t limit = address_space() + room;
        struct rlimit address_limit {limit, limit};
        if (::setrlimit(RLIMIT_AS, &address_limit) != 0) ::_exit(1);
        std::string ended = "ok";
        try {
            decode_snapshot(bytes);
        } catch (const Snapshot_error& e) {
            ended = e.what();
        } catch (const std::bad_alloc&) {
            ended = "out of memory";
        }
        // The child leaves through _exit, which runs no exit handlers and does not flush output
        // buffers inherited from the parent, so nothing is printed twice. A short write is
        // reported through the exit status.
        ssize_t written = ::write(ends[1], ended.data(), ended.size());
        ::_exit(written == static_cast<ssize_t>(ended.size()) ? 0 : 1);
    }
    ::close(ends[1]);
    std::string ended;
    char chunk[256];
    // read() returns 0 once no write end is open any more. The parent has closed its own just
    // before; had it not, this loop would wait forever after the child's exit.
    for (ssize_t n; (n = ::read(ends[0], chunk, sizeof chunk)) > 0;)
        ended.append(chunk, static_cast<std::size_t>(n));
    ::close(ends[0]);
    int status = 0;
    // The test for pid > 0 comes first because a failed fork gives -1, and waitpid(-1) would wait
    // for any child. In that case the pipe is empty and the result is "child failed: ".
    const bool exited = pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status);
    if (!exited || WEXITSTATUS(status) != 0) return "child failed: " + ended;
    return ended;
}

// A decode takes address space in proportion to the bytes it is given,
// whatever they claim: the counts of nested levels do not add up.
TEST(SnapshotMemory, NestedCountsReserveWithinTheInput) {
    if (address_sanitizer) GTEST_SKIP() << "AddressSanitizer maps its own memory up front";
    // The lists take 5 + 1000 * 5 + 1000000 = 1005005 bytes, which allows about 129 MB of growth.
    // Their counts add up to 10^9 items, or 8 GB for pointers of eight bytes alone, so reserving
    // each count in full would end in "out of memory". 1000 levels stay below the depth limit of
    // 1024, which would otherwise give another message.
    for (const std::string& bytes :
         {nested_list_claims(1000, 1000000), nested_object_claims(1000, 333333)})
        EXPECT_EQ(decode_within(bytes, 128 * bytes.size()), "snapshot: truncated");
}

// ---------------------------------------------------------------- refusals

// A program's own descriptor type.
struct Own_kind : Json_int_descriptor {
    // Without this override a clone would be a plain Json_int_descriptor. The type adds no data,
    // so its exact type is all that sets it apart from a core one.
    std::unique_ptr<Json_descriptor> clone() const override { return std::make_unique<Own_kind>(*this); }
};

TEST(SnapshotRefuses, TypesOutsideTheCoreAnywhereInTheTree) {
    const std::string message = "snapshot: not a core descriptor type";
    EXPECT_EQ(snapshot_outcome([] { encode_snapshot(Own_kind()); }), message);
    Json_object_descriptor o;
    o.add_member("a", Json_list_descriptor());
    // The foreign type sits in the template of a list without items, so the encoder has to check
    // templates as well as members and items.
    static_cast<Json_list_descriptor&>(o.member("a")).item_descriptor = std::make_unique<Own_kind>();
    EXPECT_EQ(snapshot_outcome([&] { encode_snapshot(o); }), message);
    Own_kind target;
    // The snapshot's root is an int and the target derives from the int descriptor, yet it is
    // refused: the target's exact type counts.
    EXPECT_EQ(snapshot_outcome([&] { restore_snapshot(target, encode_snapshot(Json_int_descriptor(1))); }), message);
}

TEST(SnapshotRefuses, AVariantHoldingAVariant) {
    Json_variant_descriptor outer;
    // Setting the field directly builds the nesting. The encoder refuses it with the message the
    // decoder gives for variant_in_variant, so it writes no snapshot that could not be read back.
    outer.held_descriptor = std::make_unique<Json_variant_descriptor>();
    EXPECT_EQ(snapshot_outcome([&] { encode_snapshot(outer); }), "snapshot: a variant holds a variant");
}

TEST(SnapshotRefuses, TreesDeeperThanReads) {
    // The encoder and decoder share one limit: 1024 objects inside each other pass both ways, and
    // one more is refused at writing, just as lists_too_deep is at reading.
    EXPECT_EQ(describe(*decode_snapshot(encode_snapshot(*object_chain(1024)))),
              describe(*object_chain(1024)));
    EXPECT_EQ(snapshot_outcome([&] { encode_snapshot(*object_chain(1025)); }),
              "snapshot: nesting too deep");
}

TEST(SnapshotRefuses, ARootOfAnotherKind) {
    Json_int_descriptor i;
    Json_bool_descriptor b;
    Json_null_descriptor n;
    Json_list_descriptor l;
    EXPECT_EQ(snapshot_outcome([&] { restore_snapshot(i, encode_snapshot(Json_list_descriptor())); }),
              "snapshot: root is list, expected int");
    EXPECT_EQ(snapshot_outcome([&] { restore_snapshot(b, encode_snapshot(Json_variant_descriptor())); }),
              "snapshot: root is variant, expected bool");
    EXPECT_EQ(snapshot_outcome([&] { restore_snapshot(n, encode_snapshot(Json_descriptor())); }),
              "snapshot: root is descriptor, expected null");
    EXPECT_EQ(snapshot_outcome([&] { restore_snapshot(l, encode_snapshot(Json_object_descriptor())); }),
              "snapshot: root is object, expected list");
    // The same `b` was refused a variant above. That it accepts a bool now shows that the failed
    // attempt left it as constructed.
    EXPECT_EQ(snapshot_outcome([&] { restore_snapshot(b, encode_snapshot(Json_bool_descriptor(true))); }), "ok");
    EXPECT_TRUE(b.value);
}

// Restoring replaces nothing a caller may hold: an object's members, say.
TEST(SnapshotRefuses, ATargetNoLongerAsConstructed) {
    const std::string message = "snapshot: restores only into a descriptor as constructed";
    std::vector<std::function<void(Json_descriptor&)>> changes = {
        [](Json_descriptor& d) { static_cast<Json_object_descriptor&>(d).add_member("a", Json_null_descriptor()); },
        [](Json_descriptor& d) { static_cast<Json_object_descriptor&>(d).allow_undefined_members = false; },
    };
    // A new object for each change, so that a refusal can be traced to that change alone. The
    // snapshot has an object as its root, which rules out a refusal for the wrong kind.
    for (const auto& change : changes) {
        Json_object_descriptor o;
        change(o);
        std::string before = describe(o);
        EXPECT_EQ(snapshot_outcome([&] { restore_snapshot(o, encode_snapshot(*learned(R"({"b":2})"))); }), message);
        EXPECT_EQ(describe(o), before);
    }
    // Three separate ways for a list to differ from a new one: a template, an item and a flag. Any
    // one of them must be enough for a refusal.
    Json_list_descriptor with_template, with_item, closed;
    with_template.set_item_descriptor(Json_int_descriptor());
    with_item.append_item(Json_int_descriptor());
    closed.allow_null_values = false;
    for (Json_list_descriptor* l : {&with_template, &with_item, &closed})
        EXPECT_EQ(snapshot_outcome([&] { restore_snapshot(*l, encode_snapshot(Json_list_descriptor())); }), message);
    Json_variant_descriptor v;
    v.from_json("1");
    Json_int_descriptor i(3);
    // -0.0f compares equal to 0.0f, so telling it from a zero takes a look at the sign bit; ==
    // would miss it.
    Json_float_descriptor f(-0.0f);
    Json_string_descriptor s("x");
    Json_bool_descriptor b(true);
    EXPECT_EQ(snapshot_outcome([&] { restore_snapshot(v, encode_snapshot(Json_variant_descriptor())); }), message);
    EXPECT_EQ(snapshot_outcome([&] { restore_snapshot(i, encode_snapshot(Json_int_descriptor())); }), message);
    EXPECT_EQ(snapshot_outcome([&] { restore_snapshot(f, encode_snapshot(Json_float_descriptor())); }), message);
    EXPECT_EQ(snapshot_outcome([&] { restore_snapshot(s, encode_snapshot(Json_string_descriptor())); }), message);
    EXPECT_EQ(snapshot_outcome([&] { restore_snapshot(b, encode_snapshot(Json_bool_descriptor())); }), message);
}

}  // namespace
