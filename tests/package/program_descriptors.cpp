// A program derives descriptors of its own from the installed core and puts
// them in trees of the core's kinds. Exits non-zero on the first failure.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <istream>
#include <memory>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <velkin/velkin.hpp>

namespace {

// Failed checks are counted, not acted on at once, so the later checks still run. main reads the
// total after the last test.
int failures = 0;

void expect(bool ok, const std::string& what) {
    if (!ok) {
        std::fprintf(stderr, "FAILED: %s\n", what.c_str());
        ++failures;
    }
}

// A point written as [x,y] through plain stream insertion.
struct Point : velkin::Json_descriptor {
    std::int32_t x = 0, y = 0;
    // Nothing is thrown here. A number outside int32_t makes >> set failbit, the extractions after
    // it then do nothing, and the caller learns of the failure from the stream's state.
    void json_parse(std::istream& is) override {
        char open, comma, close;
        is >> open >> x >> comma >> y >> close;
    }
    std::ostream& json_write(std::ostream& os) const override {
        return os << '[' << x << ',' << y << ']';
    }
    std::unique_ptr<velkin::Json_descriptor> clone() const override {
        return std::make_unique<Point>(*this);
    }
    Json_descriptor_type descriptor_type() const override { return list_type; }
};

// Writes a tree of the core's kinds with to_json() while it is itself being
// written: a document inside a document on the same thread.
struct Wrapped : velkin::Json_descriptor {
    velkin::Json_list_descriptor inner;
    std::ostream& json_write(std::ostream& os) const override {
        // to_json() builds the inner text in a string of its own, which is then inserted into os.
        // The outer write is still in progress at that point.
        return os << "{\"wrapped\":" << inner.to_json() << '}';
    }
    std::unique_ptr<velkin::Json_descriptor> clone() const override {
        auto copy = std::make_unique<Wrapped>();
        // Items are added one by one to a fresh Wrapped, which keeps their order.
        for (const auto& item : inner.items) copy->inner.append_item(*item);
        return copy;
    }
};

// Over-aligned storage: the core's allocator must honour it.
struct alignas(64) Wide : velkin::Json_int_descriptor {
    // With the base's own fields before or after it, this array pushes the size past 64, and
    // alignment rounds it up to a multiple of 64, so at least 128 bytes.
    char lane[64] = {};
    // Creating a Wide here keeps the clone's type and alignment.
    std::unique_ptr<velkin::Json_descriptor> clone() const override {
        return std::make_unique<Wide>(*this);
    }
};

// Goes through an ordinary ostringstream, so the writer is also tried on a stream whose buffer is
// not one of the library's own.
std::string write_to_stream(const velkin::Json_descriptor& d) {
    std::ostringstream os;
    d.json_write(os);
    return os.str();
}

void nested_program_descriptors_are_written_in_place() {
    Point p;
    p.x = 3;
    p.y = -4;
    velkin::Json_object_descriptor o;
    o.add_member("a", velkin::Json_int_descriptor(1));
    o.add_member("p", p);
    o.add_member("s", velkin::Json_string_descriptor("z"));
    velkin::Json_list_descriptor l;
    l.append_item(p);
    l.append_item(o);
    l.append_item(velkin::Json_bool_descriptor(true));
    const std::string expected = R"([[3,-4],{"a":1,"p":[3,-4],"s":"z"},true])";
    expect(l.to_json() == expected, "to_json places them: " + l.to_json());
    expect(write_to_stream(l) == expected, "json_write places them: " + write_to_stream(l));
    // One that writes a document of its own while it is written.
    Wrapped wrapped;
    // 100,000 characters is far beyond the 256 that a String_sink starts with on an empty string.
    wrapped.inner.append_item(velkin::Json_string_descriptor(std::string(100000, 'x')));
    velkin::Json_list_descriptor outer;
    outer.append_item(velkin::Json_int_descriptor(1));
    outer.append_item(wrapped);
    outer.append_item(velkin::Json_int_descriptor(2));
    // The closing 2 shows that the outer document carries on correctly after the nested one.
    const std::string wrapped_text = "[1,{\"wrapped\":[\"" + std::string(100000, 'x') + "\"]},2]";
    expect(outer.to_json() == wrapped_text, "a document written inside a document");
    expect(write_to_stream(outer) == wrapped_text, "the same through json_write");
    // A subclass that keeps its kind's writer is written as that kind.
    Wide w;
    w.value = 42;
    l.append_item(w);
    // Dropping the final ] and adding ",42]" turns "...,true]" into "...,true,42]".
    expect(l.to_json() == expected.substr(0, expected.size() - 1) + ",42]",
           "a subclass without its own writer: " + l.to_json());
}

void over_aligned_descriptors_are_aligned() {
    // Keeps each object alive through the loop, so no freed block is handed out again and each
    // address is a new one.
    std::vector<std::unique_ptr<velkin::Json_descriptor>> kept;
    for (int i = 0; i < 1000; ++i) {
        kept.push_back(std::make_unique<Wide>());
        kept.push_back(std::make_unique<velkin::Json_int_descriptor>());  // interleaved sizes
        // The int descriptor was pushed last, so the Wide sits one before it: index 0 when the
        // size is 2.
        auto address = reinterpret_cast<std::uintptr_t>(kept[kept.size() - 2].get());
        if (address % alignof(Wide) != 0) {
            expect(false, "Wide allocated at a misaligned address");
            return;
        }
    }
    velkin::Json_list_descriptor l;
    l.set_item_descriptor(Wide());
    l.from_json("[1,2,3]");
    for (const auto& item : l.items)
        expect(reinterpret_cast<std::uintptr_t>(item.get()) % alignof(Wide) == 0,
               "a cloned item template is aligned");
}

void a_failed_extraction_stops_the_enclosing_read() {
    // 99999999999 is above the int32_t maximum of 2147483647. The first text fails on x in an
    // object member, the second on y in a list item, each with valid text following.
    for (const char* text : {R"({"a":1,"p":[99999999999,1],"b":2})", R"([[1,99999999999],[1,2]])"}) {
        velkin::Json_object_descriptor o;
        o.add_member("a", velkin::Json_int_descriptor());
        o.add_member("p", Point());
        o.add_member("b", velkin::Json_int_descriptor());
        velkin::Json_list_descriptor l;
        l.set_item_descriptor(Point());
        // The first character picks the reader that fits the text. Casting one branch to the base
        // reference gives both branches a common type.
        velkin::Json_descriptor& target = text[0] == '{' ? static_cast<velkin::Json_descriptor&>(o) : l;
        try {
            target.from_json(text);
            expect(false, std::string("the read of ") + text + " succeeded");
        } catch (const std::logic_error& e) {
            // rfind with position 0 can match only at the start, so this is a prefix test.
            expect(std::string(e.what()).rfind("format error", 0) == 0,
                   std::string("a format error for ") + text + ", not: " + e.what());
        }
    }
}

}  // namespace

int main() {
    nested_program_descriptors_are_written_in_place();
    over_aligned_descriptors_are_aligned();
    a_failed_extraction_stops_the_enclosing_read();
    // A fixed status is returned instead of the count, since POSIX keeps only the low eight bits
    // and 256 failures would look like success.
    if (failures) return EXIT_FAILURE;
    std::puts("program descriptors: ok");
    return EXIT_SUCCESS;
}
