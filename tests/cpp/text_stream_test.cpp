// Reads through one Text_stream, which keeps its read context from one read
// to the next: each read ends as a read through a stream of its own would,
// whatever the read before it left behind (an error, a reader stopped by a
// descriptor's own json_parse) and whichever thread reads.
#include <gtest/gtest.h>

#include <istream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "velkin/detail/input/schema_reader.hpp"
#include "velkin/velkin.hpp"

namespace {

using namespace velkin;

// Reads its value with the stream's own extraction, which fails the stream
// on an int out of range.
struct Extracting_int : Json_int_descriptor {
    void json_parse(std::istream& is) override { is >> value; }
    std::unique_ptr<Json_descriptor> clone() const override {
        return std::make_unique<Extracting_int>(*this);
    }
};

// The core's list reader, reached through a class of the program's own: it
// gathers its items on the reading thread's stacks.
struct Own_list : Json_list_descriptor {
    std::unique_ptr<Json_descriptor> clone() const override {
        auto copy = std::make_unique<Own_list>();
        if (item_descriptor) copy->set_item_descriptor(*item_descriptor);
        copy->allow_null_values = allow_null_values;
        return copy;
    }
};

std::unique_ptr<Json_descriptor> schema() {
    auto o = std::make_unique<Json_object_descriptor>();
    o->add_member("n", Extracting_int());
    Own_list rows;
    rows.set_item_descriptor(Json_int_descriptor());
    o->add_member("rows", rows);
    o->add_member("id", Json_int_descriptor(), true);
    o->allow_undefined_members = false;
    return o;
}

const std::vector<std::string> texts = {
    R"({"n": 99999999999999999999, "id": 1})",  // stops the reader
    R"({"n": 5, "rows": [1, 2, 3], "id": 2})",
    R"({"rows": [1, [2]], "id": 3})",
    std::string(2000, '['),
    R"({"id": 4, "rows": []})",
    R"({"id": 5, "extra": 1})",
    R"({"n": 1, "id": 6})",
};

std::string outcome(const Json_descriptor& d, std::istream& is) {
    try {
        detail::Discarding_sink sink;
        detail::read_with_schema(d, is, sink);
    } catch (const Read_error_position& e) {
        return e.message + " @" + std::to_string(e.position.offset) + " " + e.path();
    }
    return "ok";
}

std::vector<std::string> each_through(detail::Text_stream& stream, const Json_descriptor& d) {
    std::vector<std::string> outcomes;
    for (const std::string& text : texts) outcomes.push_back(outcome(d, stream.over(text)));
    return outcomes;
}

std::vector<std::string> each_fresh(const Json_descriptor& d) {
    std::vector<std::string> outcomes;
    for (const std::string& text : texts) {
        detail::Memory_buffer buffer(text.data(), text.size());
        std::istream is(&buffer);
        outcomes.push_back(outcome(d, is));
    }
    return outcomes;
}

std::vector<std::string> each_from_string_stream(const Json_descriptor& d) {
    std::vector<std::string> outcomes;
    for (const std::string& text : texts) {
        std::istringstream is(text);
        outcomes.push_back(outcome(d, is));
    }
    return outcomes;
}

// Text in memory is read through its own pointers, any other stream through
// its stream buffer: both end alike, also where a descriptor's own
// json_parse stopped the reader halfway.
TEST(TextStream, TextInMemoryEndsAsAnyOtherStream) {
    auto d = schema();
    const std::vector<std::string> fresh = each_fresh(*d);
    EXPECT_EQ(fresh[0], "format error: expecting '}' @26 $");
    EXPECT_EQ(each_from_string_stream(*d), fresh);
}

TEST(TextStream, EachReadEndsAsAReadOfItsOwn) {
    auto d = schema();
    const std::vector<std::string> fresh = each_fresh(*d);
    ASSERT_EQ(fresh[1], "ok");
    ASSERT_NE(fresh[0], "ok");
    detail::Text_stream stream;
    for (int round = 0; round < 3; ++round) EXPECT_EQ(each_through(stream, *d), fresh);
}

// The stream moves to a second thread while the first reads lists of its
// own, on its own stacks, all the while.
TEST(TextStream, ReadsOnAnotherThreadUseThatThreadsStacks) {
    auto d = schema();
    const std::vector<std::string> fresh = each_fresh(*d);
    detail::Text_stream stream;
    EXPECT_EQ(each_through(stream, *d), fresh);
    std::vector<std::vector<std::string>> seen(2);
    std::thread other([&] {
        for (auto& outcomes : seen) outcomes = each_through(stream, *d);
    });
    Json_list_descriptor own;
    for (int i = 0; i < 200; ++i) own.from_json("[[1, 2], [3], [], [4, 5, 6]]");
    other.join();
    EXPECT_EQ(seen, std::vector<std::vector<std::string>>(2, fresh));
    EXPECT_EQ(each_through(stream, *d), fresh);
}

}  // namespace
