// What the C++ tests share: the two read paths, a way to capture how a call
// ended, the exact messages the core gives, deep trees, and a folder of
// files for each test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "velkin/velkin.hpp"

namespace velkin_test {

// ------------------------------------------------------------ read paths

// The memory fast path (from_json) or a generic stream (json_parse).
enum class Path { memory, stream };

inline std::string path_name(const ::testing::TestParamInfo<Path>& info) {
    return info.param == Path::memory ? "from_json" : "istream";
}

inline std::ostream& operator<<(std::ostream& os, Path path) {
    return os << (path == Path::memory ? "from_json" : "istream");
}

// Reads `text` into `d` through the memory fast path or a generic stream.
inline void read_text(velkin::Json_descriptor& d, const std::string& text, Path path) {
    if (path == Path::memory) {
        d.from_json(text);
    } else {
        std::istringstream is(text);
        d.json_parse(is);
    }
}

// What a stream has left unread.
inline std::string rest_of(std::istream& is) {
    return std::string(std::istreambuf_iterator<char>(is), {});
}

// ------------------------------------------------------------ outcomes

// "ok", or the exception's family and message.
template <class F>
std::string outcome(F&& f) {
    try {
        f();
    } catch (const std::logic_error& e) {
        return std::string("logic_error: ") + e.what();
    } catch (const std::runtime_error& e) {
        return std::string("runtime_error: ") + e.what();
    }
    return "ok";
}

inline std::string logic(const std::string& message) { return "logic_error: " + message; }
inline std::string runtime(const std::string& message) { return "runtime_error: " + message; }

// ------------------------------------------------------------ messages

// The exact texts the core gives, as e.what() returns them.
namespace what {
inline const std::string to_null = "error converting to null";
inline const std::string to_bool = "error converting to bool";
inline const std::string to_int = "error converting to int";
inline const std::string to_double = "error converting to double";
inline const std::string to_string = "error converting to string";
inline const std::string bad_escape = "escape sequence not implemented";
inline const std::string not_finite = "error converting from float: not finite";
inline const std::string parse_json = "error parsing json";
inline const std::string format = "format error";
inline const std::string expecting_open = "format error: expecting '{'";
inline const std::string expecting_close = "format error: expecting '}'";
inline const std::string field_name = "format error: field name";
inline const std::string too_deep = "format error: nesting too deep";
inline const std::string index_not_found = "index not found.";
inline const std::string list_index_out_of_range = "list index out of range";
inline const std::string member_not_found = "member not found";

inline std::string duplicated(const std::string& name) {
    return "duplicated definition found for member " + name;
}
inline std::string mandatory(const std::string& name) { return "member " + name + " is mandatory."; }
inline std::string undefined(const std::string& name) { return "member " + name + " is not defined."; }
// `escape` as the message writes it: "\\uD800", upper-case hex digits.
inline std::string lone_surrogate(const std::string& escape) {
    return "lone surrogate escape " + escape +
           ": only a high and low surrogate pair has a UTF-8 form";
}
}  // namespace what

// The same messages as outcome() reports them, with the exception's family.
inline const std::string to_null = logic(what::to_null);
inline const std::string to_bool = logic(what::to_bool);
inline const std::string to_int = logic(what::to_int);
inline const std::string to_double = logic(what::to_double);
inline const std::string to_string = logic(what::to_string);
inline const std::string bad_escape = logic(what::bad_escape);
inline std::string lone_surrogate(const std::string& escape) {
    return logic(what::lone_surrogate(escape));
}
inline const std::string not_finite = logic(what::not_finite);
inline const std::string parse_json = runtime(what::parse_json);
inline const std::string format = logic(what::format);
inline const std::string expecting_open = logic(what::expecting_open);
inline const std::string expecting_close = logic(what::expecting_close);
inline const std::string field_name = logic(what::field_name);
inline const std::string too_deep = logic(what::too_deep);
inline const std::string index_not_found = runtime(what::index_not_found);
inline const std::string member_not_found = runtime(what::member_not_found);

inline std::string duplicated(const std::string& name) { return logic(what::duplicated(name)); }
inline std::string mandatory(const std::string& name) { return logic(what::mandatory(name)); }
inline std::string undefined(const std::string& name) { return logic(what::undefined(name)); }

// ------------------------------------------------------------ texts

inline std::string repeat(const std::string& s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

// `depth` empty lists, one inside the other.
inline std::string nested_lists(std::size_t depth) { return repeat("[", depth) + repeat("]", depth); }

// ------------------------------------------------------------ trees

// An object that learned its members from `text`.
inline std::unique_ptr<velkin::Json_descriptor> learned(const std::string& text) {
    auto o = std::make_unique<velkin::Json_object_descriptor>();
    o->from_json(text);
    return o;
}

// An object chain {"a":{"a":...{}...}} of `levels` objects, built member by member.
inline std::unique_ptr<velkin::Json_object_descriptor> object_chain(int levels,
                                                                   bool mandatory = false) {
    auto root = std::make_unique<velkin::Json_object_descriptor>();
    velkin::Json_object_descriptor* at = root.get();
    for (int i = 1; i < levels; ++i) {
        at->add_member("a", velkin::Json_object_descriptor(), mandatory);
        at = static_cast<velkin::Json_object_descriptor*>(at->member_descriptors.back().get());
    }
    return root;
}

// ------------------------------------------------------------ files

inline std::string file_text(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

inline void put_file(const std::filesystem::path& p, const std::string& text) {
    std::ofstream f(p, std::ios::binary);
    f << text;
}

// A fixture with a folder of its own for each test, named after the test and
// the process (shards of the run do not meet), removed after the test with
// all it holds: folders whose rights a test took away are opened up first.
class Temporary_folder : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "-" + info->name();
        std::replace(name.begin(), name.end(), '/', '-');  // parameterized names
        dir_ = std::filesystem::temp_directory_path() /
               ("velkin-" + name + "-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        namespace fs = std::filesystem;
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(dir_, ec))
            if (e.is_directory(ec) && !e.is_symlink(ec)) {
                fs::permissions(e.path(), fs::perms(0755), ec);
            }
        fs::remove_all(dir_, ec);
    }
    std::filesystem::path at(const std::string& name) const { return dir_ / name; }
    // The names in `dir`, sorted.
    static std::vector<std::string> entries(const std::filesystem::path& dir) {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir))
            names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::vector<std::string> entries() const { return entries(dir_); }
    std::filesystem::path dir_;
};

// ------------------------------------------------------------ JSON Schema

// Pieces of the schemas to_json_schema writes, for the export and import
// tests.
namespace json_schema {
inline const std::string dialect = R"("$schema":"https://json-schema.org/draft/2020-12/schema")";
inline const std::string int64 = R"("minimum":-9223372036854775808,"maximum":9223372036854775807)";
inline const std::string integer = R"({"type":"integer",)" + int64 + "}";
inline const std::string integer_or_null = R"({"type":["integer","null"],)" + int64 + "}";

// The schema as exported for a root descriptor: the dialect comes first.
inline std::string at_root(const std::string& schema) {
    return "{" + dialect + (schema == "{}" ? "}" : "," + schema.substr(1));
}
}  // namespace json_schema

}  // namespace velkin_test
