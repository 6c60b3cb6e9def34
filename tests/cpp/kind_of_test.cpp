// The kind of a descriptor, and the path each walk over a tree takes for a
// program's own subclass of every core class (kind_of.hpp lists them).
#include <gtest/gtest.h>

#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <string>

#include "velkin/detail/input/buffers.hpp"
#include "velkin/detail/tree/kind_of.hpp"
#include "velkin/detail/tree/snapshot.hpp"
#include "velkin/json_schema.hpp"

namespace {

using velkin::Json_descriptor;
using velkin::Json_list_descriptor;
using velkin::Json_object_descriptor;
using velkin::detail::Kind;
using velkin::detail::kind_of;

// A subclass of `Base` that reads any value, noting that it was its own
// json_parse that read, and writes a text of its own. Its clone is a fresh
// one (the tests clone only unread ones).
template <class Base>
struct Own : Base {
    bool parsed = false;

    void json_parse(std::istream& is) override {
        velkin::Json_variant_descriptor any;
        any.json_parse(is);
        parsed = true;
    }
    std::ostream& json_write(std::ostream& os) const override { return os << "\"own\""; }
    std::unique_ptr<Json_descriptor> clone() const override {
        return std::make_unique<Own>();
    }
};

template <class Descriptor>
bool was_parsed(const Json_descriptor& d) {
    auto* own = dynamic_cast<const Own<Descriptor>*>(&d);
    return own && own->parsed;
}

struct Kind_case {
    std::string name;
    Kind kind;
    std::function<std::unique_ptr<Json_descriptor>()> make_core;
    std::function<std::unique_ptr<Json_descriptor>()> make_own;
    std::function<bool(const Json_descriptor&)> own_parsed;
    std::string schema;  // of the subclass, by its descriptor_type()
};

std::ostream& operator<<(std::ostream& os, const Kind_case& c) { return os << c.name; }

template <class Descriptor>
Kind_case kind_case(std::string name, Kind kind, std::string schema) {
    return {std::move(name),
            kind,
            [] { return std::make_unique<Descriptor>(); },
            [] { return std::make_unique<Own<Descriptor>>(); },
            was_parsed<Descriptor>,
            std::move(schema)};
}

const Kind_case kind_cases[] = {
    kind_case<Json_descriptor>("plain", Kind::plain, R"({"type":"null"})"),
    kind_case<velkin::Json_null_descriptor>("null", Kind::null, R"({"type":"null"})"),
    kind_case<velkin::Json_bool_descriptor>("bool", Kind::boolean, R"({"type":"boolean"})"),
    kind_case<velkin::Json_int_descriptor>("int", Kind::integer, R"({"type":"integer"})"),
    kind_case<velkin::Json_float_descriptor>("float", Kind::floating, R"({"type":"number"})"),
    kind_case<velkin::Json_string_descriptor>("string", Kind::string, R"({"type":"string"})"),
    kind_case<velkin::Json_variant_descriptor>("variant", Kind::variant, R"({"type":"null"})"),
    kind_case<Json_object_descriptor>("object", Kind::object, R"({"type":"object"})"),
    kind_case<Json_list_descriptor>("list", Kind::list, R"({"type":"array"})"),
};

class Kinds : public ::testing::TestWithParam<Kind_case> {
protected:
    // An object whose member "a" is the subclass.
    static Json_object_descriptor holding_own() {
        Json_object_descriptor o;
        o.add_member("a", *GetParam().make_own());
        return o;
    }
};

TEST_P(Kinds, CoreClassIsItsKindAndSubclassIsOther) {
    EXPECT_EQ(kind_of(*GetParam().make_core()), GetParam().kind);
    EXPECT_EQ(kind_of(*GetParam().make_own()), Kind::other);
}

TEST_P(Kinds, SubclassIsWrittenByItsJsonWrite) {
    EXPECT_EQ(GetParam().make_own()->to_json(), R"("own")");
    EXPECT_EQ(holding_own().to_json(), R"({"a":"own"})");
}

TEST_P(Kinds, SubclassIsReadByItsJsonParse) {
    Json_object_descriptor o = holding_own();
    o.from_json(R"({"a":[1]})");
    EXPECT_TRUE(GetParam().own_parsed(o.member("a")));
}

// Items read through the subclass as template are its clones, each read by
// its own json_parse, also when a second read reuses the items.
TEST_P(Kinds, ItemsOfSubclassTemplateAreReadByItsJsonParse) {
    Json_list_descriptor l;
    l.item_descriptor = GetParam().make_own();
    for (int read = 0; read < 2; ++read) {
        l.from_json("[[1],[2]]");
        ASSERT_EQ(l.items.size(), 2u);
        for (const auto& item : l.items) EXPECT_TRUE(GetParam().own_parsed(*item)) << read;
    }
}

TEST_P(Kinds, SnapshotRefusesSubclass) {
    try {
        velkin::detail::encode_snapshot(holding_own());
        FAIL() << "no error";
    } catch (const velkin::detail::Snapshot_error& e) {
        EXPECT_STREQ(e.what(), "snapshot: not a core descriptor type");
    }
}

TEST_P(Kinds, SchemaOfSubclassIsByItsDescriptorType) {
    const std::string dialect = R"({"$schema":"https://json-schema.org/draft/2020-12/schema",)";
    EXPECT_EQ(velkin::to_json_schema(*GetParam().make_own()),
              dialect + GetParam().schema.substr(1));
}

INSTANTIATE_TEST_SUITE_P(EachCoreClass, Kinds, ::testing::ValuesIn(kind_cases),
                         [](const auto& info) { return info.param.name; });

TEST(ExactType, StreamBufferIsExactlyItsOwnClass) {
    velkin::detail::Memory_buffer memory(nullptr, 0);
    std::stringbuf other;
    EXPECT_TRUE(velkin::detail::is_exactly<velkin::detail::Memory_buffer>(
        static_cast<std::streambuf&>(memory)));
    EXPECT_FALSE(velkin::detail::is_exactly<velkin::detail::Memory_buffer>(
        static_cast<std::streambuf&>(other)));
}

}  // namespace
