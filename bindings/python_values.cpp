// Plain Python values in and out of descriptor trees: to_python and
// from_python on every descriptor class, encode (a value's JSON text through
// the descriptor as a schema), and iteration over a list's items.
//
// Neither walk lets Python code run while it holds references into a tree:
// the collector is paused (its finalizers could change the tree), and
// nothing calls back into Python objects (no __hash__, __eq__ or __repr__
// of the values, no json module).
#include <Python.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common.hpp"
#include "python_build.hpp"
#include "python_values.hpp"
#include "text_output.hpp"
#include "velkin/detail/input/absent_members.hpp"
#include "velkin/detail/input/error_path.hpp"
#include "velkin/detail/input/schema_filler.hpp"
#include "velkin/detail/input/value_filler.hpp"
#include "velkin/detail/memory/nesting.hpp"
#include "velkin/detail/text/number_text.hpp"
#include "velkin/detail/tree/kind_of.hpp"
#include "velkin/detail/text/utf8.hpp"

namespace velkin_bindings {

namespace {

using velkin::Json_descriptor;
using velkin::detail::Absent_members;
using velkin::detail::Kind;
using velkin::detail::Value_form_error;
using velkin::detail::Value_kind;

// Builds the Python value of a tree in one pass over the core's members.
class Python_builder {
public:
    // The value of a tree that a read left in it, without the members the
    // read did not find in the text.
    py::object value_read(const Json_descriptor& d, Absent_members& absent) {
        absent_ = absent.empty() ? nullptr : &absent;
        try {
            py::object made = value(d, 0);
            absent_ = nullptr;
            return made;
        } catch (...) {
            absent_ = nullptr;
            throw;
        }
    }

    // Scalars are made here, inline in the loops over items and members;
    // containers in functions of their own.
    py::object value(const Json_descriptor& d, unsigned depth) {
        return velkin::detail::visit(d, Value_of{*this, depth});
    }

private:
    // The value of each kind.
    // Out of line: the str maker inlined into every visit of a value takes
    // registers that the walk over lists of numbers then saves and restores.
    __attribute__((noinline)) static py::object string_of(const velkin::Json_string_descriptor& s) {
        return decoded(s.value);
    }

    struct Value_of {
        Python_builder& builder;
        unsigned depth;

        py::object operator()(const Json_descriptor&) const { return py::none(); }
        py::object operator()(const velkin::Json_bool_descriptor& b) const {
            return py::bool_(b.value);
        }
        py::object operator()(const velkin::Json_int_descriptor& i) const {
            return steal_or_throw(PyLong_FromLongLong(i.value));
        }
        py::object operator()(const velkin::Json_float_descriptor& f) const {
            return steal_or_throw(PyFloat_FromDouble(static_cast<double>(f.value)));
        }
        py::object operator()(const velkin::Json_string_descriptor& s) const {
            return string_of(s);
        }
        py::object operator()(const velkin::Json_object_descriptor& o) const {
            return builder.object(o, depth);
        }
        py::object operator()(const velkin::Json_list_descriptor& l) const {
            return builder.list(l, depth);
        }
        py::object operator()(const velkin::Json_variant_descriptor& v) const {
            return builder.held(v, depth);
        }
        py::object other(const Json_descriptor& d) const { return foreign(d, depth); }
    };

    // The next descriptors are fetched a few members ahead: the walk waits
    // on memory more than on anything else.
    static constexpr std::size_t fetch_ahead = 3;

    // A variant converts as the value it holds (looped, not recursed: the
    // depth of nesting counts lists and objects only).
    __attribute__((noinline)) py::object held(const velkin::Json_variant_descriptor& variant,
                                              unsigned depth) {
        const velkin::Json_descriptor* at = &variant;
        Kind kind = Kind::variant;
        while (kind == Kind::variant) {
            const auto& inner =
                static_cast<const velkin::Json_variant_descriptor&>(*at).held_descriptor;
            if (!inner) return py::none();
            at = inner.get();
            kind = velkin::detail::kind_of(*at);
        }
        return velkin::detail::visit(*at, kind, Value_of{*this, depth});
    }

    // Of repeated names, the first member, as get_member gives.
    __attribute__((noinline)) py::object object(const velkin::Json_object_descriptor& o,
                                                unsigned depth) {
        if (!velkin::detail::may_nest(depth)) velkin::detail::throw_too_deep();
        const std::size_t n = o.member_descriptors.size();
        Absent_members::Indices absent;
        if (absent_) absent = absent_->of(o);
        // Not presized: a dict made with room for its members keeps general
        // key entries, half as large again as the entries of a dict whose
        // keys are all str, which is what growing one gives.
        py::object dict = steal_or_throw(PyDict_New());
        for (std::size_t i = 0; i < n; ++i) {
            if (i + fetch_ahead < n)
                __builtin_prefetch(o.member_descriptors[i + fetch_ahead].get());
            if (absent.first != absent.last && *absent.first == i) {
                ++absent.first;
                continue;
            }
            py::object key = keys_.key(o.member_names[i]);
            py::object member = value(*o.member_descriptors[i], depth + 1);
            if (!PyDict_SetDefault(dict.ptr(), key.ptr(), member.ptr()))
                throw py::error_already_set();
        }
        return dict;
    }

    __attribute__((noinline)) py::object list(const velkin::Json_list_descriptor& l,
                                              unsigned depth) {
        if (!velkin::detail::may_nest(depth)) velkin::detail::throw_too_deep();
        const std::size_t n = l.items.size();
        py::object result = steal_or_throw(PyList_New(static_cast<Py_ssize_t>(n)));
        for (std::size_t i = 0; i < n; ++i) {
            if (i + fetch_ahead < n) __builtin_prefetch(l.items[i + fetch_ahead].get());
            PyList_SET_ITEM(result.ptr(), static_cast<Py_ssize_t>(i),
                            value(*l.items[i], depth + 1).release().ptr());
        }
        return result;
    }

    // A descriptor that is not of the core's kinds (a C++ program's own
    // subclass) converts as its JSON text read back by the core, so that no
    // Python code runs here; its names live only as long as that reading,
    // hence a builder of its own.
    static py::object foreign(const Json_descriptor& d, unsigned depth) {
        velkin::Json_variant_descriptor read_back;
        read_back.from_json(d.to_json());
        Python_builder builder;
        return builder.value(read_back, depth);
    }

    Key_cache keys_;
    Absent_members* absent_ = nullptr;  // set during value_read() only
};

Any_object to_python(const Json_descriptor& self) {
    Collector_paused paused;
    Python_builder builder;
    return {builder.value(self, 0)};
}

}  // namespace

// A unity build compiles this file as included by another, and GCC then takes
// the anonymous-namespace member for one in a header.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsubobject-linkage"
#endif
struct Python_value_maker::Builder {
    Python_builder builder;
};
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

Python_value_maker::Python_value_maker() : builder_(std::make_unique<Builder>()) {}
Python_value_maker::~Python_value_maker() = default;

py::object Python_value_maker::operator()(const Json_descriptor& d, Absent_members& absent) {
    Collector_paused paused;
    return builder_->builder.value_read(d, absent);
}

namespace {

// ================================================================ from_python

std::string type_name(PyObject* o) { return Py_TYPE(o)->tp_name; }

[[noreturn]] void refuse_surrogate(Py_UCS4 c) {
    char code[8];
    std::snprintf(code, sizeof code, "%04X", static_cast<unsigned>(c));
    throw Value_form_error(std::string("cannot fill from a str holding the surrogate U+") + code,
                           false);
}

// Encodes the code units of one str kind as UTF-8 at `out`, which has room.
template <class Unit>
char* encode_utf8(const Unit* in, std::size_t length, char* out) {
    for (const Unit* end = in + length; in != end; ++in) {
        const Py_UCS4 c = *in;
        if (c >= 0xD800 && c <= 0xDFFF) refuse_surrogate(c);
        out += velkin::detail::put_utf8(c, out);
    }
    return out;
}

// Whether an ASCII character goes into a JSON string as it is.
inline bool is_plain_ascii(Py_UCS4 c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

#if defined(__SSE2__)
// The mask of the bytes of `v` that a JSON string escapes.
inline int escaped_bytes(__m128i v) {
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v);
    return _mm_movemask_epi8(_mm_or_si128(control, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                                                                _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')))));
}
// Copies whole blocks of plain ASCII units as bytes; returns how many units.
inline std::size_t copy_plain_blocks(const Py_UCS1* in, std::size_t n, char* out) {
    std::size_t i = 0;
    for (; n - i >= 16; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        if (_mm_movemask_epi8(v) != 0 || escaped_bytes(v) != 0) break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
    }
    return i;
}
inline std::size_t copy_plain_blocks(const Py_UCS2* in, std::size_t n, char* out) {
    std::size_t i = 0;
    for (; n - i >= 8; i += 8) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        __m128i wide = _mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xFF80)));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(wide, _mm_setzero_si128())) != 0xFFFF) break;
        __m128i bytes = _mm_packus_epi16(v, v);
        if ((escaped_bytes(bytes) & 0xFF) != 0) break;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), bytes);
    }
    return i;
}
#endif
template <class Unit>
std::size_t copy_plain_blocks(const Unit*, std::size_t, char*) {
    return 0;
}

// Copies the leading plain ASCII units as bytes; returns how many.
template <class Unit>
std::size_t copy_plain_ascii(const Unit* in, std::size_t n, char* out) {
    std::size_t i = copy_plain_blocks(in, n, out);
    for (; i < n && is_plain_ascii(in[i]); ++i) out[i] = static_cast<char>(in[i]);
    return i;
}

// Encodes the code units of one str kind as the text of a JSON string
// literal at `out`, which has room for longest_escape bytes a unit: UTF-8,
// with the ASCII characters the writer escapes escaped.
template <class Unit>
char* encode_escaped(const Unit* in, std::size_t length, char* out) {
    for (const Unit* end = in + length; in != end;) {
        const Py_UCS4 c = *in;
        if (c < 0x80) {
            std::size_t plain = copy_plain_ascii(in, static_cast<std::size_t>(end - in), out);
            in += plain;
            out += plain;
            if (plain == 0) {
                out = velkin::detail::escape_ascii(out, static_cast<unsigned char>(c));
                ++in;
            }
            continue;
        }
        ++in;
        if (c < 0x800) {
            out[0] = static_cast<char>(0xC0 | (c >> 6));
            out[1] = static_cast<char>(0x80 | (c & 0x3F));
            out += 2;
        } else if (sizeof(Unit) == 2 || c < 0x10000) {
            if (c >= 0xD800 && c <= 0xDFFF) refuse_surrogate(c);
            out[0] = static_cast<char>(0xE0 | (c >> 12));
            out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out[2] = static_cast<char>(0x80 | (c & 0x3F));
            out += 3;
        } else {
            out += velkin::detail::put_utf8(c, out);
        }
    }
    return out;
}

// The UTF-8 bytes a str already holds: its own when it is ASCII, or the
// copy it keeps once something has asked for it (and, having one, it holds
// no surrogate). False when it holds neither.
__attribute__((always_inline)) inline bool kept_utf8(PyObject* str, std::string_view& bytes) {
#if PY_VERSION_HEX < 0x030C0000
    if (PyUnicode_READY(str) < 0) throw py::error_already_set();
#endif
    if (PyUnicode_IS_ASCII(str)) {
        bytes = {static_cast<const char*>(PyUnicode_DATA(str)),
                 static_cast<std::size_t>(PyUnicode_GET_LENGTH(str))};
        return true;
    }
    if (PyUnicode_IS_COMPACT(str)) {
        const auto* compact = reinterpret_cast<const PyCompactUnicodeObject*>(str);
        if (compact->utf8) {
            bytes = {compact->utf8, static_cast<std::size_t>(compact->utf8_length)};
            return true;
        }
    }
    return false;
}

// The UTF-8 bytes of a str: those it holds, else encoded into `scratch`
// (PyUnicode_AsUTF8 would keep a copy inside the caller's str for as long
// as it lives).
std::string_view utf8_of(PyObject* str, std::string& scratch) {
    std::string_view kept;
    if (kept_utf8(str, kept)) return kept;
    const void* data = PyUnicode_DATA(str);
    const auto length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(str));
    const int kind = PyUnicode_KIND(str);
    scratch.resize(length * static_cast<std::size_t>(kind == PyUnicode_1BYTE_KIND ? 2 : kind + 1));
    char* out = scratch.data();
    if (kind == PyUnicode_1BYTE_KIND)
        out = encode_utf8(static_cast<const Py_UCS1*>(data), length, out);
    else if (kind == PyUnicode_2BYTE_KIND)
        out = encode_utf8(static_cast<const Py_UCS2*>(data), length, out);
    else
        out = encode_utf8(static_cast<const Py_UCS4*>(data), length, out);
    scratch.resize(static_cast<std::size_t>(out - scratch.data()));
    return scratch;
}

// The bytes of a str: inline for a compact ASCII one (nearly every member
// name), else utf8_of.
inline std::string_view bytes_of(PyObject* str, std::string& scratch) {
    if (PyUnicode_IS_COMPACT_ASCII(str))
        return {reinterpret_cast<const char*>(reinterpret_cast<PyASCIIObject*>(str) + 1),
                static_cast<std::size_t>(PyUnicode_GET_LENGTH(str))};
    return utf8_of(str, scratch);
}

// The entries of a dict read in place, for a walk that runs no Python code:
// what PyDict_Next gives, in its order, without a call and its checks per
// entry, which cost as much as writing the member. Only where the layout of
// the interpreter's dict keys is known, and checked once against
// PyDict_Next (layout_known), and for a dict of str keys only; any other
// dict, and a dict whose values are kept apart from its keys, goes through
// PyDict_Next.
class Dict_entries {
public:
    // Calls visit(key, value) for each entry and returns true; false, with
    // nothing visited, for a dict it does not read in place.
    template <class Visit>
    static bool each(PyObject* dict, Visit&& visit) {
#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030C0000 && SIZEOF_VOID_P == 8
        if (!layout_known()) return false;
        const auto* d = reinterpret_cast<const PyDictObject*>(dict);
        if (d->ma_values) return false;
        const auto* keys = reinterpret_cast<const Keys_header*>(d->ma_keys);
        const char* entries = reinterpret_cast<const char*>(keys) + sizeof(Keys_header) +
                              (std::size_t{1} << keys->log2_index_bytes);
        const Py_ssize_t n = keys->entry_count;
        if (keys->kind != unicode_kind) return false;  // keys not all str: rare
        const auto* entry = reinterpret_cast<const Unicode_entry*>(entries);
        for (Py_ssize_t i = 0; i < n; ++i)
            if (entry[i].value) visit(entry[i].key, entry[i].value);
        return true;
#else
        (void)dict;
        (void)visit;
#endif
        return false;
    }

private:
#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030C0000 && SIZEOF_VOID_P == 8
    // The keys object of CPython 3.11: this header, the index table
    // (2^log2_index_bytes bytes), then the entries.
    struct Keys_header {
        Py_ssize_t refcnt;
        std::uint8_t log2_size;
        std::uint8_t log2_index_bytes;
        std::uint8_t kind;
        std::uint32_t version;
        Py_ssize_t usable;
        Py_ssize_t entry_count;
    };
    struct Unicode_entry {
        PyObject* key;
        PyObject* value;
    };
    struct General_entry {
        Py_hash_t hash;
        PyObject* key;
        PyObject* value;
    };
    static constexpr std::uint8_t general_kind = 0;
    static constexpr std::uint8_t unicode_kind = 1;

    static bool layout_known() {
        static const bool known = check_layout();
        return known;
    }

    // The header's fields hold what a dict of `count` entries made here
    // must hold, and the walk gives what PyDict_Next gives.
    static bool same_as_dict_next(PyObject* dict, Py_ssize_t count) {
        const auto* d = reinterpret_cast<const PyDictObject*>(dict);
        if (d->ma_values) return false;
        const auto* keys = reinterpret_cast<const Keys_header*>(d->ma_keys);
        if (keys->log2_size < 3 || keys->log2_size > 20 || keys->log2_index_bytes < keys->log2_size ||
            keys->log2_index_bytes > keys->log2_size + 3 || keys->entry_count != count ||
            (keys->kind != general_kind && keys->kind != unicode_kind))
            return false;
        std::vector<std::pair<PyObject*, PyObject*>> expected;
        Py_ssize_t position = 0;
        PyObject* key;
        PyObject* value;
        while (PyDict_Next(dict, &position, &key, &value)) expected.emplace_back(key, value);
        std::vector<std::pair<PyObject*, PyObject*>> walked;
        const char* entries = reinterpret_cast<const char*>(keys) + sizeof(Keys_header) +
                              (std::size_t{1} << keys->log2_index_bytes);
        auto walk = [&](const auto* entry) {
            for (Py_ssize_t i = 0; i < count; ++i)
                if (entry[i].value) walked.emplace_back(entry[i].key, entry[i].value);
        };
        if (keys->kind == unicode_kind)
            walk(reinterpret_cast<const Unicode_entry*>(entries));
        else
            walk(reinterpret_cast<const General_entry*>(entries));
        return walked == expected;
    }

    // Dicts of str keys and of other keys, small and grown, with entries
    // deleted.
    static bool check_layout() {
        for (int general = 0; general < 2; ++general) {
            for (Py_ssize_t count : {3, 9, 40}) {
                py::object dict = py::reinterpret_steal<py::object>(PyDict_New());
                if (!dict) {
                    PyErr_Clear();
                    return false;
                }
                for (Py_ssize_t i = 0; i < count; ++i) {
                    py::object key = py::reinterpret_steal<py::object>(
                        general && i == 1 ? PyLong_FromSsize_t(i) : PyUnicode_FromFormat("key%zd", i));
                    py::object value = py::reinterpret_steal<py::object>(PyLong_FromSsize_t(i * 7));
                    if (!key || !value || PyDict_SetItem(dict.ptr(), key.ptr(), value.ptr()) < 0) {
                        PyErr_Clear();
                        return false;
                    }
                }
                py::object deleted = py::reinterpret_steal<py::object>(PyUnicode_FromString("key2"));
                if (!deleted || PyDict_DelItem(dict.ptr(), deleted.ptr()) < 0) {
                    PyErr_Clear();
                    return false;
                }
                if (!same_as_dict_next(dict.ptr(), count)) return false;
            }
        }
        return true;
    }
#endif
};

// A Python value as the core's filler sees it. Subclasses of the JSON types
// are taken for what they hold (a dict subclass's own items, an int
// subclass's number), as json.dumps takes them, without calling their methods.
class Python_value final : public velkin::detail::Value_source {
public:
    // `scratch` holds the text of a str that is not ASCII; one serves a
    // whole fill, since the filler is done with a text before it asks again.
    Python_value(PyObject* o, std::string& scratch) : o_(o), scratch_(scratch) {}

    __attribute__((always_inline)) Value_kind kind() const override {
        if (!known_) {
            kind_ = classify(o_);
            known_ = true;
        }
        return kind_;
    }
    bool boolean() const override { return o_ == Py_True; }
    bool integer(std::int64_t& out) const override { return integer_of(o_, out); }
    // An int's value, as integer() gives it.
    __attribute__((always_inline)) static bool integer_of(PyObject* o, std::int64_t& out) {
#if PY_VERSION_HEX < 0x030C0000
        // An int of up to two digits, nearly every one, is read in place.
        const Py_ssize_t digits = Py_SIZE(o);
        if (digits >= -2 && digits <= 2) {
            const auto* number = reinterpret_cast<const PyLongObject*>(o);
            std::int64_t magnitude = digits == 0 ? 0 : number->ob_digit[0];
            if (digits == 2 || digits == -2)
                magnitude |= static_cast<std::int64_t>(number->ob_digit[1]) << PyLong_SHIFT;
            out = digits < 0 ? -magnitude : magnitude;
            return true;
        }
#endif
        return long_integer(o, out);
    }
    __attribute__((noinline)) static bool long_integer(PyObject* o, std::int64_t& out) {
        int overflow = 0;
        long long value = PyLong_AsLongLongAndOverflow(o, &overflow);
        if (overflow) return false;
        if (value == -1 && PyErr_Occurred()) throw py::error_already_set();
        out = value;
        return true;
    }
    bool number(double& out) const override { return number_of(o_, out); }
    // An int's or a float's value as a double, as number() gives it.
    static bool number_of(PyObject* o, double& out) {
        if (PyFloat_Check(o)) {
            out = PyFloat_AS_DOUBLE(o);
            return true;
        }
        double value = PyLong_AsDouble(o);
        if (value == -1.0 && PyErr_Occurred()) {
            if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw py::error_already_set();
            PyErr_Clear();
            return false;
        }
        out = value;
        return true;
    }
    std::string number_text() const override {
        if (PyFloat_Check(o_)) {
            // float.__repr__'s text, as json.dumps writes it.
            char* text = PyOS_double_to_string(PyFloat_AS_DOUBLE(o_), 'r', 0, Py_DTSF_ADD_DOT_0,
                                               nullptr);
            if (!text) throw py::error_already_set();
            std::string result(text);
            PyMem_Free(text);
            return result;
        }
        py::object digits = steal_or_throw(PyNumber_ToBase(o_, 10));
        return std::string(utf8_of(digits.ptr(), scratch_));
    }
    std::string_view text() const override { return bytes_of(o_, scratch_); }
    std::size_t size() const override {
        if (PyDict_Check(o_)) return static_cast<std::size_t>(PyDict_GET_SIZE(o_));
        if (PyList_Check(o_)) return static_cast<std::size_t>(PyList_GET_SIZE(o_));
        return static_cast<std::size_t>(PyTuple_GET_SIZE(o_));
    }
    // The filler calls each_item and each_member directly.
    static constexpr bool iterates_itself = true;

    void for_each_item(velkin::detail::Item_sink& sink) const override {
        each_item([&](const Python_value& item) { sink.item(item); });
    }
    void for_each_member(velkin::detail::Member_sink& sink) const override {
        each_member([&](std::string_view name, const Python_value& value) { sink.member(name, value); });
    }
    template <class Visit>
    void each_item(Visit&& visit) const {
        items_of(o_, [&](PyObject* item) {
            Python_value source(item, scratch_);
            visit(static_cast<const Python_value&>(source));
        });
    }
    template <class Visit>
    void each_member(Visit&& visit) const {
        members_of(o_, [&](std::string_view name, PyObject* value) {
            Python_value source(value, scratch_);
            visit(name, static_cast<const Python_value&>(source));
        });
    }
    // The items of a list or tuple: visit(item). The length is read again
    // for every item; `hold`: each item is held while it is used, whatever
    // happens to the list meanwhile (a walk that may run Python code).
    template <bool hold = true, class Visit>
    static void items_of(PyObject* o, Visit&& visit) {
        const bool is_list = PyList_Check(o);
        for (Py_ssize_t i = 0;; ++i) {
            Py_ssize_t size = is_list ? PyList_GET_SIZE(o) : PyTuple_GET_SIZE(o);
            if (i >= size) break;
            PyObject* item = is_list ? PyList_GET_ITEM(o, i) : PyTuple_GET_ITEM(o, i);
            if constexpr (hold) {
                auto held = py::reinterpret_borrow<py::object>(item);
                visit(item);
            } else {
                visit(item);
            }
        }
    }
    // The members of a dict: visit(name, value); `hold` as for items_of.
    template <bool hold = true, class Visit>
    static void members_of(PyObject* o, Visit&& visit) {
        Py_ssize_t position = 0;
        PyObject* key;
        PyObject* value;
        std::string name_scratch;
        if constexpr (!hold) {
            auto member = [&](PyObject* key, PyObject* value) {
                if (!PyUnicode_Check(key))
                    throw Value_form_error("cannot fill from a dict key of type " + type_name(key), true);
                visit(bytes_of(key, name_scratch), value);
            };
            if (Dict_entries::each(o, member)) return;
        }
        while (PyDict_Next(o, &position, &key, &value)) {
            if (!PyUnicode_Check(key))
                throw Value_form_error("cannot fill from a dict key of type " + type_name(key), true);
            if constexpr (hold) {
                auto held_key = py::reinterpret_borrow<py::object>(key);
                auto held_value = py::reinterpret_borrow<py::object>(value);
                visit(bytes_of(key, name_scratch), value);
            } else {
                visit(bytes_of(key, name_scratch), value);
            }
        }
    }

    // Writes this value of any kind into `sink` (encode's), as the filler
    // does for a variant; `depth` is the fill's.
    template <class Sink>
    void put_any(Sink& sink, unsigned& depth) const;

    // The str as a JSON string literal, escaped as the writer escapes its
    // UTF-8 bytes, encoded straight into the output.
    void put_quoted_text(velkin::detail::Writer& w) const {
        std::string_view kept;
        if (kept_utf8(o_, kept)) {
            w.put_quoted(kept);
            return;
        }
        const void* data = PyUnicode_DATA(o_);
        const auto length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(o_));
        w.put('"');
        const int kind = PyUnicode_KIND(o_);
        // In slices, so that the room asked for stays bounded.
        constexpr std::size_t slice = 4096;
        for (std::size_t at = 0; at < length; at += slice) {
            const std::size_t n = std::min(slice, length - at);
            w.reserve(n * velkin::detail::longest_escape);
            char*& out = w.output().cursor;
            if (kind == PyUnicode_1BYTE_KIND)
                out = encode_escaped(static_cast<const Py_UCS1*>(data) + at, n, out);
            else if (kind == PyUnicode_2BYTE_KIND)
                out = encode_escaped(static_cast<const Py_UCS2*>(data) + at, n, out);
            else
                out = encode_escaped(static_cast<const Py_UCS4*>(data) + at, n, out);
        }
        w.put('"');
    }

    // The exact types, nearly every value, inline; the rest apart.
    __attribute__((always_inline)) static Value_kind classify(PyObject* o) {
        PyTypeObject* type = Py_TYPE(o);
        if (type == &PyUnicode_Type) return Value_kind::string;
        if (type == &PyLong_Type) return Value_kind::integer;
        if (type == &PyDict_Type) return Value_kind::object;
        if (type == &PyList_Type || type == &PyTuple_Type) return Value_kind::list;
        if (type == &PyFloat_Type) return finite_number(o);
        if (o == Py_None) return Value_kind::null;
        if (type == &PyBool_Type) return Value_kind::boolean;
        return classify_subclass(o);
    }
    __attribute__((noinline)) static Value_kind classify_subclass(PyObject* o) {
        if (PyUnicode_Check(o)) return Value_kind::string;
        if (PyLong_Check(o)) return Value_kind::integer;
        if (PyDict_Check(o)) return Value_kind::object;
        if (PyList_Check(o) || PyTuple_Check(o)) return Value_kind::list;
        if (PyFloat_Check(o)) return finite_number(o);
        throw Value_form_error("cannot fill from a value of type " + type_name(o), true);
    }
    static Value_kind finite_number(PyObject* o) {
        double value = PyFloat_AS_DOUBLE(o);
        if (!std::isfinite(value)) refuse_float(value);
        return Value_kind::number;
    }
private:
    [[noreturn]] __attribute__((noinline)) static void refuse_float(double value) {
        throw Value_form_error(std::string("cannot fill from a float that is not finite (") +
                                   (std::isnan(value) ? "nan"
                                    : value < 0       ? "-inf"
                                                      : "inf") +
                                   ")",
                               false);
    }

    PyObject* o_;  // held by the caller while this source lives
    mutable Value_kind kind_ = Value_kind::null;
    mutable bool known_ = false;
    std::string& scratch_;
};

// Writes a value of any kind as Value_filler::any writes one into a
// Json_text_sink, with the same checks, errors and paths, without the steps
// that a schema needs: nearly everything encode writes is of this kind.
template <class Sink>
class Any_writer {
public:
    Any_writer(Sink& sink, std::string& scratch, unsigned& depth)
        : sink_(sink), scratch_(scratch), depth_(depth) {}

    // Scalars inline, in the loops over items and members; containers in
    // functions of their own.
    __attribute__((always_inline)) void value(PyObject* o, Value_kind kind) {
        switch (kind) {
            case Value_kind::null: sink_.null(); return;
            case Value_kind::boolean: sink_.boolean(o == Py_True); return;
            case Value_kind::integer: {
                std::int64_t number;
                if (!Python_value::integer_of(o, number)) fail(velkin::messages::to_int);
                sink_.integer(number);
                return;
            }
            case Value_kind::number: {
                // classify gives a number for a float only (an int is an
                // integer here); one beyond a float's range fails.
                float narrowed;
                if (!velkin::detail::narrow_to_float(PyFloat_AS_DOUBLE(o), narrowed))
                    fail(velkin::messages::to_double);
                sink_.real(narrowed);
                return;
            }
            case Value_kind::string: sink_.source_string(Python_value(o, scratch_)); return;
            case Value_kind::list: list(o); return;
            case Value_kind::object: object(o); return;
        }
    }

private:
    // Nothing here runs Python code (the collector is paused, and no
    // descriptor of a program's own class lies below a value of any kind),
    // so the references the containers lend stay good: none is taken.
    static constexpr bool hold_references = false;

    __attribute__((always_inline)) void value(PyObject* o) { value(o, Python_value::classify(o)); }

    // There is no text, so no position.
    [[noreturn]] static void fail(const char* message) {
        throw velkin::Read_logic_error(message, velkin::Text_position{});
    }
    __attribute__((noinline)) void list(PyObject* o) {
        velkin::detail::Depth_guard depth(depth_, [] { fail(velkin::messages::too_deep); });
        auto list = sink_.begin_list();
        std::size_t index = 0;
        Python_value::items_of<hold_references>(o, [&](PyObject* item) {
            sink_.before_item(list);
            velkin::detail::within_item(index, [&] { value(item); });
            ++index;
        });
        sink_.end_list(list);
    }

    __attribute__((noinline)) void object(PyObject* o) {
        velkin::detail::Depth_guard depth(depth_, [] { fail(velkin::messages::too_deep); });
        auto object = sink_.begin_object();
        Python_value::members_of<hold_references>(o, [&](std::string_view name, PyObject* member) {
            sink_.before_member(object, name);
            velkin::detail::within_member(name, [&] { value(member); });
        });
        sink_.end_object(object);
    }

    Sink& sink_;
    std::string& scratch_;
    unsigned& depth_;
};

template <class Sink>
void Python_value::put_any(Sink& sink, unsigned& depth) const {
    Any_writer<Sink>(sink, scratch_, depth).value(o_, kind());
}

[[noreturn]] void raise_form_error(const Value_form_error& e) {
    std::string message = e.message + " at " + e.path();
    if (e.wrong_type) throw py::type_error(message);
    throw py::value_error(message);
}

void from_python(Json_descriptor& self, const py::object& value) {
    Collector_paused paused;
    std::string scratch;
    Python_value source(value.ptr(), scratch);
    try {
        velkin::detail::fill_tree(self, source);
    } catch (const Value_form_error& e) {
        raise_form_error(e);
    }
}

}  // namespace

void use_python_value(py::handle value,
                      const std::function<void(const velkin::detail::Value_source&)>& use) {
    std::string scratch;
    Python_value source(value.ptr(), scratch);
    try {
        use(source);
    } catch (const Value_form_error& e) {
        raise_form_error(e);
    }
}

// The JSON text of a value as the descriptor, taken as a schema, checks and
// types it (velkin/detail/input/schema_filler.hpp): what from_python and
// to_json_bytes on a deep copy would give, with only the members the value
// holds, in its order. No tree is built; the descriptor is not changed.
py::bytes encode(const Json_descriptor& self, const py::object& value) {
    Collector_paused paused;
    std::string scratch;
    Python_value source(value.ptr(), scratch);
    // Sized as this thread's last text: a small one then costs a small
    // allocation, a large one no growing.
    static thread_local std::size_t last_size = 0;
    Bytes_output out(std::min<std::size_t>(last_size + last_size / 8 + 32, std::size_t{64} << 20));
    velkin::detail::Writer w(out);
    velkin::detail::Json_text_sink sink(w);
    try {
        velkin::detail::fill_with_schema(self, source, sink);
    } catch (const Value_form_error& e) {
        raise_form_error(e);
    }
    last_size = out.size();
    return out.take();
}

namespace {

// ================================================================ list iteration

// An index into a list that is looked at again at every step, so that a list
// changed during the iteration is never read outside its items.
struct Item_cursor {
    const velkin::Json_list_descriptor* list;
    std::size_t index;

    std::unique_ptr<Json_descriptor> operator*() const { return list->items[index]->clone(); }
    Item_cursor& operator++() {
        ++index;
        return *this;
    }
};

struct Items_end {};

bool operator==(const Item_cursor& cursor, Items_end) {
    return cursor.index >= cursor.list->items.size();
}

}  // namespace

py::typing::Iterator<std::unique_ptr<Json_descriptor>> list_item_copies(
    const velkin::Json_list_descriptor& list) {
    return py::make_iterator<py::return_value_policy::take_ownership>(Item_cursor{&list, 0},
                                                                      Items_end{});
}

void register_python_values(py::module_& m) {
    // On the base class, so that every descriptor class has them.
    auto base = py::reinterpret_borrow<py::class_<Json_descriptor>>(m.attr("JsonDescriptor"));
    base.def("to_python", &to_python).def("from_python", &from_python).def("encode", &encode);
}

}  // namespace velkin_bindings
