// libFuzzer target for the readers and writers.
//
// Every input is read by a variant, a list and an object, each once as a
// learning read (an empty descriptor) and once as a checking read (a
// descriptor whose shape was learned before). Failed reads are expected and
// end in an exception derived from std::exception. Whatever reads without
// error must write, and its text must be a fixed point: read into a fresh
// descriptor of the same kind and written again, it gives the same text.
// Lists that live from one input to the next read every input again into
// the items the earlier ones left, and must end as a new list would. The
// value path's reader (validate_json), reading against a schema it never
// changes, must end as a full copy of the schema read with from_json does:
// the same error with the same position and path, or none; json_errors,
// which goes on past violations, must begin with that error, or be empty.
// A violation aborts, which libFuzzer reports as a crash with the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "velkin/detail/input/schema_reader.hpp"
#include "velkin/detail/text/scan.hpp"
#include "velkin/detail/tree/snapshot.hpp"
#include "velkin/velkin.hpp"

namespace {

using velkin::Json_descriptor;
using velkin::Json_list_descriptor;
using velkin::Json_object_descriptor;
using velkin::Json_variant_descriptor;

[[noreturn]] void fail(const char* what, const std::string& first, const std::string& second) {
    std::fprintf(stderr, "fuzz_reader: %s\n  first:  %.400s\n  second: %.400s\n", what,
                 first.c_str(), second.c_str());
    std::abort();
}

// Writes `read`, reads that text into `fresh` and writes again.
void check_fixed_point(const Json_descriptor& read, Json_descriptor& fresh) {
    std::string first;
    try {
        first = read.to_json();
    } catch (const std::exception& e) {
        fail("a descriptor that was read cannot be written", e.what(), "");
    }
    try {
        fresh.from_json(first);
    } catch (const std::exception& e) {
        fail("written text does not read back", first, e.what());
    }
    std::string second = fresh.to_json();
    if (first != second) fail("written text is not a fixed point", first, second);
}

// Reads the input into `target`; on success checks the fixed point with a
// fresh descriptor from `make_fresh`.
template <class Fresh>
bool read_and_check(Json_descriptor& target, const char* data, std::size_t size) {
    try {
        target.from_json(data, size);
    } catch (const std::exception&) {
        return false;
    }
    Fresh fresh;
    check_fixed_point(target, fresh);
    return true;
}

// Schemas with a known shape, learned once from fixed documents.
const Json_object_descriptor& record_schema() {
    static const Json_object_descriptor* schema = [] {
        auto* o = new Json_object_descriptor;
        o->from_json(R"({"id":1,"name":"x","score":1.5,"ok":true,"tags":["a"],)"
                     R"("inner":{"n":null,"v":[1,{"w":2}]}})");
        // The first three members become mandatory; the rest stay optional.
        for (std::size_t i = 0; i < 3; ++i) o->mandatory_flags[i] = true;
        o->allow_undefined_members = false;
        return o;
    }();
    return *schema;
}

const Json_list_descriptor& int_list_schema() {
    static const Json_list_descriptor* schema = [] {
        auto* l = new Json_list_descriptor;
        l->set_item_descriptor(velkin::Json_int_descriptor());
        l->allow_null_values = false;
        return l;
    }();
    return *schema;
}

const Json_list_descriptor& record_list_schema() {
    static const Json_list_descriptor* schema = [] {
        auto* l = new Json_list_descriptor;
        Json_object_descriptor item;
        item.from_json(R"({"id":1,"name":"x"})");
        l->set_item_descriptor(item);
        return l;
    }();
    return *schema;
}

// A list copy that keeps the template, which clone() does not.
std::unique_ptr<Json_list_descriptor> copy_with_template(const Json_list_descriptor& schema) {
    auto copy = std::make_unique<Json_list_descriptor>();
    copy->allow_null_values = schema.allow_null_values;
    if (schema.item_descriptor) copy->set_item_descriptor(*schema.item_descriptor);
    return copy;
}

// The message of the exception that `read` ends with, or "" when it ends well.
template <class Read>
std::string error_of(Read&& read) {
    try {
        read();
    } catch (const std::exception& e) {
        return std::string("failed: ") + e.what();
    }
    return "";
}

// A list read again reads into the items an earlier read left. Lists that
// live from one input to the next must end every read that opens a list
// exactly as a new list does, with the same outcome; a snapshot shows every
// type, value and flag. A text that does not open a list leaves the list as
// it was.
void check_read_again(Json_list_descriptor& reused, const Json_list_descriptor& schema,
                      const char* data, std::size_t size) {
    auto fresh = copy_with_template(schema);
    const std::string before = velkin::detail::encode_snapshot(reused);
    std::string expected = error_of([&] { fresh->from_json(data, size); });
    std::string got = error_of([&] { reused.from_json(data, size); });
    if (got != expected) fail("a list read again ends otherwise than a new list", expected, got);
    std::size_t first = 0;
    while (first < size && velkin::detail::is_space(static_cast<unsigned char>(data[first]))) ++first;
    const bool opens_list = first < size && data[first] == '[';
    const std::string& wanted = opens_list ? velkin::detail::encode_snapshot(*fresh) : before;
    if (velkin::detail::encode_snapshot(reused) != wanted)
        fail(opens_list ? "a list read again holds otherwise than a new list"
                        : "a failed read that opened no list changed the list",
             fresh->to_json(), reused.to_json());
}

// How a read ended: the error's family, message, position and path, or "".
template <class Read>
std::string read_outcome(Read&& read) {
    auto where = [](const velkin::Read_error_position& e) {
        return e.message + " @" + std::to_string(e.position.offset) + ":" +
               std::to_string(e.position.line) + ":" + std::to_string(e.position.column) + " " +
               e.path();
    };
    try {
        read();
    } catch (const velkin::Read_logic_error& e) {
        return "logic: " + where(e);
    } catch (const velkin::Read_runtime_error& e) {
        return "runtime: " + where(e);
    } catch (const std::exception& e) {
        return std::string("other: ") + e.what();
    }
    return "";
}

// json_errors: empty exactly when the read passes, else its first error is
// the read's (message, position, path), and the offsets never go back.
void check_errors(const Json_descriptor& schema, const char* data, std::size_t size,
                  const std::string& expected) {
    const std::string before = velkin::detail::encode_snapshot(schema);
    std::vector<velkin::Read_error_position> found =
        velkin::detail::json_errors(schema, std::string_view(data, size));
    if (found.empty() != expected.empty())
        fail("json_errors is empty otherwise than validate", expected, "");
    if (!found.empty()) {
        const velkin::Read_error_position& first = found.front();
        std::string got = first.message + " @" + std::to_string(first.position.offset) + ":" +
                          std::to_string(first.position.line) + ":" +
                          std::to_string(first.position.column) + " " + first.path();
        if (expected.compare(expected.find(": ") + 2, std::string::npos, got) != 0)
            fail("the first of json_errors is not validate's error", expected, got);
    }
    for (std::size_t i = 1; i < found.size(); ++i)
        if (found[i].position.offset < found[i - 1].position.offset)
            fail("json_errors go back in the text", found[i - 1].message, found[i].message);
    if (velkin::detail::encode_snapshot(schema) != before)
        fail("json_errors changed its schema", "", "");
}

void check_validate(const Json_descriptor& schema, const char* data, std::size_t size) {
    const std::string before = velkin::detail::encode_snapshot(schema);
    auto copy = velkin::detail::decode_snapshot(before);
    std::string expected = read_outcome([&] { copy->from_json(data, size); });
    std::string got =
        read_outcome([&] { velkin::detail::validate_json(schema, std::string_view(data, size)); });
    if (got != expected) fail("validate_json ends otherwise than a copy's from_json", expected, got);
    if (velkin::detail::encode_snapshot(schema) != before)
        fail("validate_json changed its schema", "", "");
    if (expected.rfind("other: ", 0) != 0) check_errors(schema, data, size, expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const char* data = reinterpret_cast<const char*>(bytes);

    // Variant: learning read, then the same input again into the variant
    // that already holds a value.
    {
        Json_variant_descriptor v;
        if (read_and_check<Json_variant_descriptor>(v, data, size))
            read_and_check<Json_variant_descriptor>(v, data, size);
    }

    // List: items read as variants, then through templates.
    {
        Json_list_descriptor l;
        read_and_check<Json_list_descriptor>(l, data, size);
        auto ints = copy_with_template(int_list_schema());
        read_and_check<Json_list_descriptor>(*ints, data, size);
        auto records = copy_with_template(record_list_schema());
        read_and_check<Json_list_descriptor>(*records, data, size);
    }

    // Lists read again, holding what earlier inputs left in them.
    {
        static Json_list_descriptor plain_schema;
        static auto* plain = copy_with_template(plain_schema).release();
        static auto* records = copy_with_template(record_list_schema()).release();
        check_read_again(*plain, plain_schema, data, size);
        check_read_again(*records, record_list_schema(), data, size);
    }

    // Object: a learning read; on success the learned schema checks the same
    // input again (which may fail, for a repeated name). Then a checking
    // read against a fixed schema.
    {
        Json_object_descriptor o;
        if (read_and_check<Json_object_descriptor>(o, data, size)) {
            auto learned = o.clone();
            read_and_check<Json_object_descriptor>(*learned, data, size);
        }
        auto checked = record_schema().clone();
        read_and_check<Json_object_descriptor>(*checked, data, size);
    }

    // The value path against every schema above.
    {
        static const Json_variant_descriptor variant;
        static const Json_list_descriptor plain_list;
        static const Json_object_descriptor learned;
        for (const Json_descriptor* schema :
             {static_cast<const Json_descriptor*>(&variant), static_cast<const Json_descriptor*>(&plain_list),
              static_cast<const Json_descriptor*>(&learned),
              static_cast<const Json_descriptor*>(&int_list_schema()),
              static_cast<const Json_descriptor*>(&record_list_schema()),
              static_cast<const Json_descriptor*>(&record_schema())})
            check_validate(*schema, data, size);
    }
    return 0;
}
