// JSON Lines from C++: the line splitter over chunks of every size, the read
// of each line into a descriptor with its error placed in the whole text,
// and the chunked file input.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "test_support.hpp"
#include "velkin/detail/files/file_io.hpp"
#include "velkin/detail/input/json_lines.hpp"
#include "velkin/velkin.hpp"

namespace {

using velkin::detail::Chunk_reader;
using velkin::detail::Line_splitter;
using velkin::detail::Text_line;

// Holds its own copy of the text, so a result does not depend on the memory a Text_line points to.
// Numbers count from 1 and include blank lines; offsets count bytes from 0 in the whole text.
struct Seen_line {
    std::string text;
    std::size_t number;
    std::size_t offset;
    bool operator==(const Seen_line& o) const {
        return text == o.text && number == o.number && offset == o.offset;
    }
};

// Lets a failed comparison print lines in readable form rather than as raw bytes.
std::ostream& operator<<(std::ostream& os, const Seen_line& l) {
    return os << "{" << l.text << ", line " << l.number << ", offset " << l.offset << "}";
}

// Hands out `text` at most `most` bytes per call.
Chunk_reader pieces_of(const std::string& text, std::size_t most) {
    // The position is shared, so copies of the reader go on from the same place and the lambda can
    // advance it without being mutable.
    auto at = std::make_shared<std::size_t>(0);
    return [text, most, at](char* room, std::size_t size) {
        // At the end of the text this gives 0, which tells the splitter that no more will come.
        // With "1\n22", room for 3 and pieces of 5, the calls return 3, 1 and 0.
        std::size_t n = std::min({size, most, text.size() - *at});
        std::memcpy(room, text.data() + *at, n);
        *at += n;
        return n;
    };
}

std::vector<Seen_line> lines_of(Line_splitter& lines) {
    std::vector<Seen_line> seen;
    Text_line line;
    while (lines.next(line)) seen.push_back({std::string(line.data, line.size), line.number, line.offset});
    return seen;
}

struct Split_case {
    const char* name;
    std::string text;
    std::vector<Seen_line> lines;
};

class Splitting : public ::testing::TestWithParam<Split_case> {};

TEST_P(Splitting, GivesTheSameLinesWhateverTheChunks) {
    const Split_case& c = GetParam();
    // A chunk of 1 puts every line end, and the middle of every CR LF, on a chunk border, while 1
    // << 16 holds each text whole. The pieces also vary, since a read may return less than it was
    // asked for. Adding 1 to the text size keeps that limit above 0 for the empty text.
    for (std::size_t chunk : {1, 2, 3, 7, 64, 1 << 16}) {
        for (std::size_t most : {std::size_t(1), std::size_t(5), c.text.size() + 1}) {
            // A reader is used up by one pass, so each combination gets its own.
            Line_splitter lines(pieces_of(c.text, most), chunk);
            EXPECT_EQ(lines_of(lines), c.lines) << "chunk " << chunk << ", pieces of " << most;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    JsonLines, Splitting,
    ::testing::Values(
        Split_case{"empty", "", {}},
        Split_case{"one_line", "1\n", {{"1", 1, 0}}},
        Split_case{"no_final_line_end", "1\n22", {{"1", 1, 0}, {"22", 2, 2}}},
        Split_case{"crlf", "1\r\n22\r\n", {{"1", 1, 0}, {"22", 2, 3}}},
        Split_case{"final_cr_without_lf", "1\r", {{"1", 1, 0}}},
        Split_case{"blank_lines", "\n\n1\n\n", {{"1", 3, 2}}},
        Split_case{"whitespace_lines", " \t\n\r\n\v\f \n[ 1 ]\n  \n", {{"[ 1 ]", 4, 9}}},
        Split_case{"only_blank", "\n \n\t", {}},
        Split_case{"cr_inside_a_line", "1\r2\n", {{"1\r2", 1, 0}}},
        Split_case{"nul_inside_a_line", std::string("\"a\0b\"\n", 6), {{std::string("\"a\0b\"", 5), 1, 0}}}),
    [](const auto& info) { return info.param.name; });

TEST(JsonLines, ALineLongerThanTheChunkIsWhole) {
    std::string longest(100000, 'x');
    std::string text = "1\n\"" + longest + "\"\n2";
    Line_splitter lines(pieces_of(text, 4096), 1024);
    // The long line starts after "1\n" at 2 and takes 100002 bytes with its quotes and 1 for its
    // end, which puts the last line at 100005.
    EXPECT_EQ(lines_of(lines),
              (std::vector<Seen_line>{{"1", 1, 0}, {"\"" + longest + "\"", 2, 2}, {"2", 3, 100005}}));
}

TEST(JsonLines, AFailedChunkReadIsRetried) {
    int calls = 0;
    Line_splitter lines(
        [&calls](char* room, std::size_t) -> std::size_t {
            // Call 1 gives "1", call 2 throws, call 3 gives the line end and call 4 reports the
            // end of the text. The "1" read before the exception must survive it, so that the
            // second next returns the whole line.
            ++calls;
            if (calls == 2) throw std::runtime_error("busy");
            if (calls > 3) return 0;
            *room = calls == 1 ? '1' : '\n';
            return 1;
        },
        16);
    Text_line line;
    EXPECT_THROW(lines.next(line), std::runtime_error);
    ASSERT_TRUE(lines.next(line));
    EXPECT_EQ(std::string(line.data, line.size), "1");
    EXPECT_FALSE(lines.next(line));
    EXPECT_FALSE(lines.next(line));
    EXPECT_EQ(calls, 4);  // no read after the end was seen
}

TEST(JsonLines, ReadsEachLineIntoTheDescriptor) {
    std::istringstream text("{\"a\":1}\n\n{\"a\":2}\r\n{\"a\":3}");
    // Chunks of 4 bytes are shorter than the lines, so each object is put together from several
    // reads before it is parsed.
    Line_splitter lines(velkin::detail::chunks_of(text), 4);
    velkin::detail::Line_reader reader;
    velkin::Json_object_descriptor o;
    std::vector<std::string> seen;
    while (velkin::detail::read_next_line(lines, reader, o)) seen.push_back(o.to_json());
    EXPECT_EQ(seen, (std::vector<std::string>{"{\"a\":1}", "{\"a\":2}", "{\"a\":3}"}));
}

struct Failure_case {
    const char* name;
    std::string text;
    std::string message;
    // The offset counts bytes from 0 in the whole text, line and column from 1.
    std::size_t offset, line, column;
    std::string path;
};

class Failing_line : public ::testing::TestWithParam<Failure_case> {};

// An object that learned {"a":int,"b":[...]} from the first line checks the rest.
TEST_P(Failing_line, ReportsItsPlaceInTheWholeTextAndTheReadGoesOn) {
    const Failure_case& c = GetParam();
    std::istringstream text("{\"a\":1,\"b\":[]}\n\n" + c.text + "\n{\"a\":9,\"b\":[]}\n");
    Line_splitter lines(velkin::detail::chunks_of(text), 8);
    velkin::detail::Line_reader reader;
    velkin::Json_object_descriptor o;
    ASSERT_TRUE(velkin::detail::read_next_line(lines, reader, o));
    // Set only after the first line has defined a and b, so that the unknown member c in a later
    // line is an error.
    o.allow_undefined_members = false;
    try {
        velkin::detail::read_next_line(lines, reader, o);
        FAIL() << "no error";
    } catch (const velkin::Read_error_position& e) {
        EXPECT_EQ(e.message, c.message);
        // The failing line starts at offset 16, so the offset is 15 plus the column. For
        // wrong_kind the value "x" stands in column 6, which gives 21. An undefined member is
        // reported at its value and not at its name.
        EXPECT_EQ(e.position.offset, c.offset);
        EXPECT_EQ(e.position.line, c.line);
        EXPECT_EQ(e.position.column, c.column);
        EXPECT_EQ(e.path(), c.path);
    }
    // The splitter had already passed the bad line when the error was thrown, so the next call
    // reads the line after it, into the same object.
    ASSERT_TRUE(velkin::detail::read_next_line(lines, reader, o));
    EXPECT_EQ(o.to_json(), "{\"a\":9,\"b\":[]}");
    EXPECT_FALSE(velkin::detail::read_next_line(lines, reader, o));
}

INSTANTIATE_TEST_SUITE_P(
    JsonLines, Failing_line,
    ::testing::Values(
        // The first line and the blank one take 16 bytes.
        Failure_case{"wrong_kind", "{\"a\":\"x\",\"b\":[]}", "error converting to int", 21, 3, 6, "$.a"},
        Failure_case{"not_an_object", "  [1]", "format error: expecting '{'", 18, 3, 3, "$"},
        Failure_case{"undefined_member", "{\"a\":1,\"c\":2}", "member c is not defined.", 27, 3, 12, "$.c"},
        Failure_case{"text_after_the_value", "{\"a\":2,\"b\":[]} x",
                     "format error: text after the value", 31, 3, 16, "$"},
        Failure_case{"second_value_on_the_line", "{\"a\":2,\"b\":[]}{\"a\":3,\"b\":[]}",
                     "format error: text after the value", 30, 3, 15, "$"}),
    [](const auto& info) { return info.param.name; });

// Copies the range of indices into a vector, which can be compared with a list and is empty when
// the line left nothing out.
std::vector<std::size_t> absent_from(velkin::detail::Line_reader& reader,
                                     const velkin::Json_object_descriptor& object) {
    auto indices = reader.absent().of(object);
    return {indices.first, indices.last};
}

// A checking read keeps the members a line leaves out with what earlier lines
// put there; the reader tells which they are, for this line only.
TEST(JsonLines, TellsWhichMembersEachLineLeftOut) {
    std::istringstream text(
        "{\"a\":1,\"b\":{\"c\":1,\"d\":2},\"e\":0}\n"
        "{\"b\":{\"d\":3}}\n"
        "{\"b\":{\"c\":4,\"d\":5,\"x\":true}}\n"
        "{\"e\":1,\"b\":{\"c\":6,\"d\":7,\"x\":false},\"a\":2}\n");
    Line_splitter lines(velkin::detail::chunks_of(text), 8);
    velkin::detail::Line_reader reader;
    velkin::Json_object_descriptor o;
    ASSERT_TRUE(velkin::detail::read_next_line(lines, reader, o));
    EXPECT_TRUE(reader.absent().empty());  // a learning read holds the line and nothing else
    // Absent members are looked up by object, so the nested one is needed for itself. The
    // reference is used across the later reads, which fill the same object again.
    auto& b = static_cast<velkin::Json_object_descriptor&>(o.member("b"));
    ASSERT_TRUE(velkin::detail::read_next_line(lines, reader, o));
    // Indices follow the order of the first line: a is 0, b is 1 and e is 2. The second line has
    // only b, which leaves 0 and 2, and inside b it lacks c, which is 0.
    EXPECT_EQ(absent_from(reader, o), (std::vector<std::size_t>{0, 2}));
    EXPECT_EQ(absent_from(reader, b), (std::vector<std::size_t>{0}));
    EXPECT_EQ(o.to_json(), "{\"a\":1,\"b\":{\"c\":1,\"d\":3},\"e\":0}");
    ASSERT_TRUE(velkin::detail::read_next_line(lines, reader, o));
    EXPECT_EQ(absent_from(reader, o), (std::vector<std::size_t>{0, 2}));
    EXPECT_EQ(absent_from(reader, b), (std::vector<std::size_t>{}));
    ASSERT_TRUE(velkin::detail::read_next_line(lines, reader, o));
    // The last line names every member, in another order, so nothing may be left over from the
    // line before.
    EXPECT_TRUE(reader.absent().empty());
    EXPECT_FALSE(velkin::detail::read_next_line(lines, reader, o));
}

class Input_file_test : public velkin_test::Temporary_folder {};

// Gives 0 when the file opens. Only system errors are turned into a number; other exceptions pass
// through to the caller.
int errno_of_opening(const std::string& path) {
    try {
        velkin::detail::Input_file file(path);
    } catch (const std::system_error& e) {
        return e.code().value();
    }
    return 0;
}

TEST_F(Input_file_test, ReadsAFileInChunks) {
    velkin_test::put_file(dir_ / "lines.jsonl", "1\n2\n3");
    velkin::detail::Input_file file((dir_ / "lines.jsonl").string());
    // The lambda holds the file by reference, so the file must be declared before the splitter and
    // outlive it.
    Line_splitter lines([&file](char* room, std::size_t size) { return file.read(room, size); }, 2);
    EXPECT_EQ(lines_of(lines), (std::vector<Seen_line>{{"1", 1, 0}, {"2", 2, 2}, {"3", 3, 4}}));
}

TEST_F(Input_file_test, RefusesWhatItCannotRead) {
    EXPECT_EQ(errno_of_opening((dir_ / "missing").string()), ENOENT);
    // Opening a directory for reading can succeed and fail only at the first read, yet the
    // constructor has to report it already.
    EXPECT_EQ(errno_of_opening(dir_.string()), EISDIR);
    try {
        // Cut at the NUL, the path would name the existing folder and give a system error, which
        // the catch below does not take.
        velkin::detail::Input_file file(dir_.string() + std::string("\0x", 2));
        FAIL() << "opened";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "embedded null byte");
    }
}

}  // namespace
