// What the code that builds Python values shares: the pause of the
// collector, str objects made from UTF-8 bytes, and the cache of the str
// objects made for member names.
#pragma once

#include <Python.h>

#include <pybind11/pybind11.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "velkin/detail/input/member_lookup.hpp"
#include "velkin/detail/text/scan.hpp"
#include "velkin/detail/text/utf8.hpp"

namespace velkin_bindings {

namespace py = pybind11;

// Pauses the cyclic collector for its lifetime (unless it was off already).
class Collector_paused {
public:
    Collector_paused() : was_enabled_(PyGC_Disable() == 1) {}
    ~Collector_paused() {
        if (was_enabled_) PyGC_Enable();
    }
    Collector_paused(const Collector_paused&) = delete;
    Collector_paused& operator=(const Collector_paused&) = delete;

private:
    bool was_enabled_;
};

inline py::object steal_or_throw(PyObject* created) {
    if (!created) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(created);
}

// The highest byte of a text and how many of its bytes are not continuation
// bytes (10xxxxxx): for UTF-8, how many characters it holds.
struct Byte_census {
    unsigned highest = 0;
    std::size_t leads = 0;
};

#if defined(__SSE2__)
// The census of sixteen bytes at a time, added up at the end.
class Byte_counts {
public:
    void take(__m128i v) {
        highest_ = _mm_max_epu8(highest_, v);
        // As signed bytes, 0x80-0xBF are the ones below 0xC0.
        const __m128i is_continuation = _mm_and_si128(_mm_cmplt_epi8(v, below_lead_), _mm_set1_epi8(1));
        continuations_ = _mm_add_epi64(continuations_, _mm_sad_epu8(is_continuation, _mm_setzero_si128()));
    }
    // The lanes from 16 - fresh on of v (the others, seen already, cleared).
    void take_last(__m128i v, std::size_t fresh) {
        const __m128i lane = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        const __m128i kept = _mm_cmpgt_epi8(lane, _mm_set1_epi8(static_cast<char>(15 - fresh)));
        take(_mm_and_si128(v, kept));
    }
    Byte_census of(std::size_t n) const {
        __m128i top = _mm_max_epu8(highest_, _mm_srli_si128(highest_, 8));
        top = _mm_max_epu8(top, _mm_srli_si128(top, 4));
        top = _mm_max_epu8(top, _mm_srli_si128(top, 2));
        top = _mm_max_epu8(top, _mm_srli_si128(top, 1));
        alignas(16) std::uint64_t sums[2];
        _mm_store_si128(reinterpret_cast<__m128i*>(sums), continuations_);
        return {static_cast<unsigned>(_mm_cvtsi128_si32(top)) & 0xFF, n - static_cast<std::size_t>(sums[0] + sums[1])};
    }

private:
    __m128i highest_ = _mm_setzero_si128();
    __m128i continuations_ = _mm_setzero_si128();  // two 64-bit sums
    const __m128i below_lead_ = _mm_set1_epi8(static_cast<char>(0xC0));
};
#endif

inline Byte_census census_of(const unsigned char* p, std::size_t n) {
#if defined(__SSE2__)
    // Sixteen bytes at a time; the last ones in a block that ends with the
    // text, and a text of 8-15 bytes as its last word and its first, the
    // bytes they share taken in the second.
    if (n >= 8) {
        auto load = [](const unsigned char* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
        Byte_counts counts;
        if (n < 16) {
            auto word = [](const unsigned char* at) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)); };
            counts.take_last(_mm_unpacklo_epi64(word(p + n - 8), word(p)), n);
            return counts.of(n);
        }
        std::size_t i = 0;
        for (; n - i >= 16; i += 16) counts.take(load(p + i));
        if (i != n) counts.take_last(load(p + n - 16), n - i);
        return counts.of(n);
    }
#endif
    Byte_census census;
    for (std::size_t i = 0; i < n; ++i) {
        census.highest = p[i] > census.highest ? p[i] : census.highest;
        census.leads += (p[i] & 0xC0) != 0x80;
    }
    return census;
}

// A str of text that is not ASCII, made in one go: for strict UTF-8 the
// highest byte tells the str's kind (a lead of 0xC4 or more begins a
// character past U+00FF, one of 0xF0 or more a character past U+FFFF).
// Null when the text is not strict UTF-8, or is a single character (which
// the interpreter's decoder gives as one of its shared ones).
__attribute__((noinline)) inline PyObject* decoded_wide(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned char* end = p + bytes.size();
    const Byte_census census = census_of(p, bytes.size());
    if (census.leads < 2 || census.highest > 0xF4) return nullptr;
    const auto length = static_cast<Py_ssize_t>(census.leads);
    const Py_UCS4 most = census.highest >= 0xF0 ? 0x10FFFF : census.highest >= 0xC4 ? 0xFFFF : 0xFF;
    PyObject* text = PyUnicode_New(length, most);
    if (!text) throw py::error_already_set();
    using velkin::detail::decode_utf8;
    const unsigned char* stop;
    switch (PyUnicode_KIND(text)) {
        case PyUnicode_1BYTE_KIND: stop = decode_utf8(p, end, PyUnicode_1BYTE_DATA(text)); break;
        case PyUnicode_2BYTE_KIND: stop = decode_utf8(p, end, PyUnicode_2BYTE_DATA(text)); break;
        default: stop = decode_utf8(p, end, PyUnicode_4BYTE_DATA(text)); break;
    }
    if (stop != end) {
        Py_DECREF(text);
        return nullptr;
    }
    return text;
}

// A str of UTF-8 bytes, decoded strictly (as the value property decodes
// them: the same UnicodeDecodeError). ASCII text is copied straight into a
// new str, other text decoded straight into one of its kind; a single
// character comes from the interpreter's shared ones, as json.loads's do,
// and text that is not UTF-8 goes to the interpreter's decoder for its
// error. Inlined where it is used: it runs for nearly every string and
// name, and a call costs as much as checking a short one.
__attribute__((always_inline)) inline py::object decoded(std::string_view bytes) {
    const std::size_t n = bytes.size();
    if (n > 1) {
        if (velkin::detail::is_ascii(bytes.data(), n)) {
            PyObject* text = PyUnicode_New(static_cast<Py_ssize_t>(n), 127);
            if (!text) throw py::error_already_set();
            std::memcpy(PyUnicode_1BYTE_DATA(text), bytes.data(), n);
            return py::reinterpret_steal<py::object>(text);
        }
        if (PyObject* text = decoded_wide(bytes)) return py::reinterpret_steal<py::object>(text);
    }
    return steal_or_throw(PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(n), nullptr));
}

// ================================================================ to_python

// Member names to the str objects made for them, so that a name met again
// is neither decoded again nor stored again: the dicts share one key object,
// as json.loads's memo makes them do. Open addressing over a hash of a few
// words of the name; a name that finds no free slot within a few probes is
// simply not cached, so names made to collide cost no more than having no
// cache at all. A cache may serve many conversions (the lines of a JSON
// Lines text, whose keys already have their hash then, for as long as the
// reader lives): it keeps the names it needs, and stops taking new ones
// once it holds `most_keys` or its names take `most_name_bytes`. A name
// longer than `longest_kept_name` is never kept: names that long are seldom
// repeated, and comparing one costs about what decoding it does.
class Key_cache {
public:
    Key_cache() = default;
    ~Key_cache() {
        for (Slot& slot : slots_) Py_XDECREF(slot.key);
        for (Member_slot& slot : members_) Py_XDECREF(slot.key);
    }
    Key_cache(const Key_cache&) = delete;
    Key_cache& operator=(const Key_cache&) = delete;

    // A short name kept in the slot its hash points to, the usual case, is
    // found inline; the rest takes a call.
    __attribute__((always_inline)) py::object key(std::string_view name) {
        if (name.size() <= longest_kept_name && !slots_.empty()) {
            const Sample sample(name);
            const Slot& slot = slots_[sample.hash() & (slots_.size() - 1)];
            if (slot.key && same(slot, sample, name)) return py::reinterpret_borrow<py::object>(slot.key);
        }
        return key_of_any(name);
    }

    __attribute__((noinline)) py::object key_of_any(std::string_view name) {
        if (name.size() > longest_kept_name) return decoded(name);
        const Sample sample(name);
        if (Slot* slot = find(sample, name)) {
            if (slot->key) return py::reinterpret_borrow<py::object>(slot->key);
            py::object made = decoded(name);
            if (count_ >= most_keys) return made;
            const std::size_t cost = bytes_kept_for(name.size(), made.ptr());
            if (name_bytes_ + cost > most_name_bytes) return made;
            // A short name is whole in its sample.
            *slot = Slot{sample, sample.size > whole_sample ? std::string(name) : std::string(),
                         made.inc_ref().ptr()};
            name_bytes_ += cost;
            if (++count_ * 2 > slots_.size()) grow();
            return made;
        }
        return decoded(name);
    }

    // The key of member `index` of the object `schema`, named `name`: what
    // key(name) gives, found by the member's place instead of by hashing
    // its name. The place only says where to look: the key is compared
    // with the name, so a schema changed or gone since costs a miss, never
    // a wrong key.
    py::object member_key(const void* schema, std::size_t index, std::string_view name) {
        // Made on first use: to_python makes a cache per call and never
        // asks for a member's key by place.
        if (members_.empty()) members_.resize(member_slots);
        Member_slot& slot = members_[member_slot_of(schema, index)];
        if (slot.key && slot.schema == schema && slot.index == index &&
            static_cast<std::size_t>(PyUnicode_GET_LENGTH(slot.key)) == name.size() &&
            velkin::detail::same_bytes(static_cast<const char*>(PyUnicode_DATA(slot.key)),
                                       name.data(), name.size()))
            return py::reinterpret_borrow<py::object>(slot.key);
        py::object made = key(name);
        // Only ASCII keys, whose bytes are the name's.
        if (name.size() <= longest_member_key && PyUnicode_IS_COMPACT_ASCII(made.ptr())) {
            Py_XDECREF(slot.key);
            slot = Member_slot{schema, index, made.inc_ref().ptr()};
        }
        return made;
    }

private:
    struct Member_slot {
        const void* schema = nullptr;  // only compared, never followed
        std::size_t index = 0;
        PyObject* key = nullptr;  // owned
    };
    static constexpr std::size_t member_slots = 1024;
    static constexpr std::size_t longest_member_key = 64;
    static std::size_t member_slot_of(const void* schema, std::size_t index) {
        auto place = reinterpret_cast<std::uintptr_t>(schema) >> 4;
        return (static_cast<std::size_t>((place * 0x9e3779b97f4a7c15ULL) >> 40) + index) &
               (member_slots - 1);
    }

    // The length and a word from each end of a name: all of its bytes when
    // it has 16 or fewer, which is most names.
    struct Sample {
        explicit Sample(std::string_view name) : size(name.size()) {
            const char* p = name.data();
            if (size >= 8) {
                head = velkin::detail::load_word<std::uint64_t>(p);
                tail = velkin::detail::load_word<std::uint64_t>(p + size - 8);
            } else if (size >= 4) {
                head = velkin::detail::load_word<std::uint32_t>(p);
                tail = velkin::detail::load_word<std::uint32_t>(p + size - 4);
            } else if (size > 0) {
                head = static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[size / 2])
                                                              << 8;
                tail = static_cast<unsigned char>(p[size - 1]);
            }
        }
        static std::uint64_t mix(std::uint64_t h) {
            h ^= h >> 31;
            h *= 0xbf58476d1ce4e5b9ULL;
            return h ^ (h >> 29);
        }
        std::uint64_t hash() const {
            return mix(mix(head ^ (size * 0x9e3779b97f4a7c15ULL)) ^ tail);
        }
        bool operator==(const Sample& other) const {
            return head == other.head && tail == other.tail && size == other.size;
        }

        std::uint64_t head = 0;
        std::uint64_t tail = 0;
        std::size_t size;
    };
    struct Slot {
        Sample sample{std::string_view()};
        std::string long_name;  // a name longer than its sample
        PyObject* key = nullptr;  // owned; null while free
    };
    static constexpr std::size_t max_probes = 8;
    // Small, since to_python makes a cache per call and most objects have
    // few names; the table doubles as it fills.
    static constexpr std::size_t first_slots = 16;
    static constexpr std::size_t whole_sample = 16;
    static constexpr std::size_t most_keys = 1 << 14;
    static constexpr std::size_t longest_kept_name = 128;
    static constexpr std::size_t most_name_bytes = 1 << 20;

    // The bytes of a kept name's str and of its copy in the slot.
    static std::size_t bytes_kept_for(std::size_t name_size, PyObject* key) {
        const auto length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(key));
        const auto kind = static_cast<std::size_t>(PyUnicode_KIND(key));
        return sizeof(PyCompactUnicodeObject) + (length + 1) * kind +
               (name_size > whole_sample ? name_size + 1 : 0);
    }

    // For a kept name longer than its sample, of the same sample as `name`:
    // whether the bytes between the sample's two words are the same too.
    static bool same_middle(const std::string& kept, std::string_view name) {
        for (std::size_t i = 8; i < name.size() - 8; i += 8)
            if (velkin::detail::load_word<std::uint64_t>(kept.data() + i) !=
                velkin::detail::load_word<std::uint64_t>(name.data() + i))
                return false;
        return true;
    }

    static bool same(const Slot& slot, const Sample& sample, std::string_view name) {
        return slot.sample == sample && (sample.size <= whole_sample || same_middle(slot.long_name, name));
    }

    // The slot holding `name`, or the free slot where it would go; null
    // when neither is within reach.
    Slot* find(const Sample& sample, std::string_view name) {
        if (slots_.empty()) slots_.resize(first_slots);
        const std::size_t mask = slots_.size() - 1;
        std::size_t at = sample.hash() & mask;
        for (std::size_t probe = 0; probe < max_probes; ++probe, at = (at + 1) & mask) {
            Slot& slot = slots_[at];
            if (!slot.key || same(slot, sample, name)) return &slot;
        }
        return nullptr;
    }

    void grow() {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        count_ = 0;
        for (Slot& entry : old) {
            if (!entry.key) continue;
            if (Slot* slot = find(entry.sample, entry.long_name)) {
                *slot = std::move(entry);
                ++count_;
            } else {
                name_bytes_ -= bytes_kept_for(entry.sample.size, entry.key);
                Py_DECREF(entry.key);
            }
        }
    }

    std::vector<Slot> slots_;
    std::vector<Member_slot> members_;
    std::size_t count_ = 0;
    std::size_t name_bytes_ = 0;  // of the names kept
};

}  // namespace velkin_bindings
