// The value path: decode, validate and errors on every descriptor class. The text is
// read against the descriptor as a schema (velkin/detail/input/schema_reader.hpp)
// straight into Python values, or into nothing; no tree is built and the
// descriptor is never changed.
#include <Python.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common.hpp"
#include "module_state.hpp"
#include "python_build.hpp"
#include "python_values.hpp"
#include "value_path.hpp"
#include "velkin/detail/input/absent_members.hpp"
#include "velkin/detail/input/json_lines.hpp"
#include "velkin/detail/input/schema_reader.hpp"
#include "velkin/detail/text/utf8.hpp"
#include "velkin/detail/tree/snapshot.hpp"

namespace velkin_bindings {

namespace {

using velkin::Json_descriptor;

// Builds the Python values of a read: what to_python gives for the tree a
// read into a copy would leave, less the members the text leaves out.
class Python_value_sink {
public:
    using Value = py::object;
    struct List {
        std::size_t base;
    };
    using Object = py::object;

    Python_value_sink()
        : keys_(*module_state.keys), items_(*module_state.items), base_(items_.size()) {}
    ~Python_value_sink() {
        for (std::size_t i = base_; i < items_.size(); ++i) Py_DECREF(items_[i]);
        items_.resize(base_);
        if (items_.empty() && items_.capacity() > kept_items) std::vector<PyObject*>().swap(items_);
    }
    Python_value_sink(const Python_value_sink&) = delete;
    Python_value_sink& operator=(const Python_value_sink&) = delete;

    Value null() { return py::none(); }
    Value boolean(bool value) { return py::bool_(value); }
    Value integer(std::int64_t value) { return steal_or_throw(PyLong_FromLongLong(value)); }
    Value real(float value) { return steal_or_throw(PyFloat_FromDouble(static_cast<double>(value))); }
    Value string(std::string_view bytes) { return decoded(bytes); }

    List begin_list() { return {items_.size()}; }
    void before_item(List&) {}
    void item(List&, Value value) {
        // Room first, which may throw while the value is still held; then a
        // store that cannot.
        if (items_.size() == items_.capacity()) items_.reserve(2 * items_.size() + 64);
        items_.push_back(value.release().ptr());
    }
    Value end_list(List& list) {
        const std::size_t n = items_.size() - list.base;
        PyObject* made = PyList_New(static_cast<Py_ssize_t>(n));
        if (!made) throw py::error_already_set();
        for (std::size_t i = 0; i < n; ++i)
            PyList_SET_ITEM(made, static_cast<Py_ssize_t>(i), items_[list.base + i]);
        items_.resize(list.base);
        return py::reinterpret_steal<py::object>(made);
    }

    Object begin_object() { return steal_or_throw(PyDict_New()); }
    void before_member(Object&, std::string_view) {}
    // Of a repeated name, the first value stays.
    void member(Object& object, std::string_view name, Value value) {
        py::object key = keys_.key(name);
        if (!PyDict_SetDefault(object.ptr(), key.ptr(), value.ptr())) throw py::error_already_set();
    }
    // A member of the schema: its name is no other member's of the text.
    void known_member(Object& object, const velkin::Json_object_descriptor& schema, std::size_t i,
                      std::string_view name, Value value) {
        py::object key = keys_.member_key(&schema, i, name);
        if (PyDict_SetItem(object.ptr(), key.ptr(), value.ptr()) < 0) throw py::error_already_set();
    }
    Value end_object(Object& object) { return std::move(object); }

    Value tree(const Json_descriptor& read) {
        Python_value_maker value_of;
        velkin::detail::Absent_members none;  // the descriptor read it whole
        return value_of(read, none);
    }

private:
    static constexpr std::size_t kept_items = 1 << 16;
    Key_cache& keys_;
    std::vector<PyObject*>& items_;
    std::size_t base_;
};

// A string or name that is not UTF-8, which decode could not give as a str.
struct Not_utf8 {};

// validate's sink: nothing is built, but what decode could not give as a
// str fails.
struct Utf8_checking_sink : velkin::detail::Discarding_sink {
    Value string(std::string_view bytes) {
        if (!velkin::detail::is_valid_utf8(bytes)) throw Not_utf8{};
        return {};
    }
    void member(Object&, std::string_view name, Value) {
        if (!velkin::detail::is_valid_utf8(name)) throw Not_utf8{};
    }
};

// Text that is not UTF-8 fails as the copy's from_json and to_python would
// fail: a read error further on comes first; else the UnicodeDecodeError
// that to_python raises.
[[noreturn]] void fail_as_tree(const Json_descriptor& schema, std::string_view text) {
    std::unique_ptr<Json_descriptor> copy =
        velkin::detail::decode_snapshot(velkin::detail::encode_snapshot(schema));
    copy->from_json(text.data(), text.size());
    Python_value_maker value_of;
    velkin::detail::Absent_members none;  // from_json keeps every member
    value_of(*copy, none);
    throw std::logic_error("decode: a text that is not UTF-8 was read as UTF-8");
}

py::object decode_bytes(const Json_descriptor& schema, std::string_view bytes) {
    Collector_paused paused;
    try {
        Python_value_sink sink;
        return velkin::detail::read_with_schema(schema, module_state.stream->over(bytes), sink);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_UnicodeDecodeError)) throw;
    }
    fail_as_tree(schema, bytes);
}

}  // namespace

Any_object decode(const Json_descriptor& self, Decodable_text text) {
    Text_bytes input(text, "decode");
    return {decode_bytes(self, input.bytes())};
}

// errors' sink: nothing is built, and a string or name that decode could
// not give as a str is noted.
struct Utf8_noting_sink : velkin::detail::Discarding_sink {
    bool all_utf8 = true;
    Value string(std::string_view bytes) {
        note(bytes);
        return {};
    }
    void member(Object&, std::string_view name, Value) { note(name); }
    void note(std::string_view bytes) {
        if (all_utf8 && !velkin::detail::is_valid_utf8(bytes)) all_utf8 = false;
    }
};

void validate(const Json_descriptor& self, Decodable_text text);

// Every violation as validate would raise it were it the first: a text that
// validate finds without a read error but not UTF-8 raises as validate does.
Read_error_list errors(const Json_descriptor& self, Decodable_text text) {
    Text_bytes input(text, "errors");
    std::string_view bytes = input.bytes();
    Utf8_noting_sink sink;
    std::vector<velkin::Read_error_position> found =
        velkin::detail::json_errors(self, module_state.stream->over(bytes), sink);
    if (found.empty() && !sink.all_utf8) {
        Collector_paused paused;
        fail_as_tree(self, bytes);
    }
    py::list listed(found.size());
    for (std::size_t i = 0; i < found.size(); ++i)
        listed[i] = read_error(found[i], py::none());
    return {listed};
}

void validate(const Json_descriptor& self, Decodable_text text) {
    Text_bytes input(text, "validate");
    std::string_view bytes = input.bytes();
    try {
        Utf8_checking_sink sink;
        velkin::detail::read_with_schema(self, module_state.stream->over(bytes), sink);
        return;
    } catch (Not_utf8&) {
    }
    Collector_paused paused;
    fail_as_tree(self, bytes);
}

// A line that is not UTF-8 fails as iter_json_lines fails on it, through a
// copy of the schema: a read error first (text after the value included),
// else the UnicodeDecodeError of the line's value.
[[noreturn]] void fail_line_as_tree(const Json_descriptor& schema,
                                    const velkin::detail::Text_line& line) {
    std::unique_ptr<Json_descriptor> copy =
        velkin::detail::decode_snapshot(velkin::detail::encode_snapshot(schema));
    velkin::detail::Line_reader reader;
    reader.read(*copy, line);
    Python_value_maker value_of;
    value_of(*copy, reader.absent());
    throw std::logic_error("decode_lines: a line that is not UTF-8 was read as UTF-8");
}

py::object decoded_line(const Json_descriptor& schema, const velkin::detail::Text_line& line) {
    std::string_view bytes(line.data, line.size);
    Collector_paused paused;
    try {
        Python_value_sink sink;
        return velkin::detail::read_line_with_schema(schema, module_state.stream->over(bytes), sink);
    } catch (velkin::Read_error_position& e) {
        // A line holds no line end, so the read saw a single line.
        e.position.offset += line.offset;
        e.position.line = line.number;
        throw;
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_UnicodeDecodeError)) throw;
    }
    fail_line_as_tree(schema, line);
}

void register_value_path(py::module_& m) {
    auto base = py::reinterpret_borrow<py::class_<Json_descriptor>>(m.attr("JsonDescriptor"));
    base.def("decode", &decode,
             "The value the text holds, as this descriptor checks and types it: what "
             "``from_json(text)`` and ``to_python()`` on a deep copy would give, with only the "
             "members the text holds, in its order. Raises what that ``from_json`` would. The "
             "descriptor is not changed.")
        .def("validate", &validate,
             "Checks the text as ``decode`` would and builds nothing: returns ``None`` or raises "
             "what ``decode`` would.")
        .def("errors", &errors,
             "Every violation of the text, as ``validate`` would raise each were it the first: a "
             "list of ``JsonReadError`` in the order of the text, empty when the text fits. After "
             "a violation the value it concerns is skipped and checking goes on; a syntax error "
             "(or the depth bound) ends the list. Builds nothing and does not change the "
             "descriptor.")
        .def(
            "decode_lines",
            [](Receiver<Json_descriptor> self, py::handle source) {
                return iter_json_lines(self.object, self.value, source, true);
            },
            "An iterator over a JSON Lines text (a path or a binary file object, as "
            "``iter_json_lines`` takes) that gives, for each line that holds more than "
            "whitespace, what ``decode`` gives for it. Errors are those of "
            "``iter_json_lines``, text after a line's value among them; lines are independent of each other and the descriptor is "
            "not changed.");
    add_direct_value_path_methods(base);
}

}  // namespace velkin_bindings
