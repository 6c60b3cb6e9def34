// The root of the descriptor hierarchy and the document operations.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace velkin {

struct Json_base {
    // Descriptor nodes are small and numerous; they come from a pool of
    // size-classed free lists instead of the general heap.
    static void* operator new(std::size_t size);
    static void operator delete(void* p, std::size_t size) noexcept;
    // A subclass aligned beyond what the pool gives (alignas(32) and up)
    // gets storage of its own alignment.
    static void* operator new(std::size_t size, std::align_val_t alignment);
    static void operator delete(void* p, std::size_t size, std::align_val_t alignment) noexcept;
    static void operator delete(void* p, std::align_val_t alignment) noexcept;
};

struct Json_descriptor : Json_base {
    enum Json_descriptor_type {
        null_type = 0,
        bool_type = 1,
        int_type = 2,
        float_type = 3,
        string_type = 4,
        object_type = 5,
        list_type = 6,
    };

    Json_descriptor() = default;
    Json_descriptor(const Json_descriptor&) = default;
    Json_descriptor& operator=(const Json_descriptor&) = default;

    // The six virtual slots, in this order.
    virtual void json_parse(std::istream& is);
    virtual std::ostream& json_write(std::ostream& os) const;
    virtual std::string type_label() const;
    virtual std::unique_ptr<Json_descriptor> clone() const;
    virtual Json_descriptor_type descriptor_type() const;
    virtual ~Json_descriptor() = default;

    // Reads the whole file at `path`; false when it cannot be opened or read.
    bool load(const std::string& path);
    // Writes the JSON text to `path`; false when the file cannot be written.
    // The text is produced first, so a descriptor that cannot be written
    // (a non-finite float) leaves an existing file untouched.
    bool save(const std::string& path) const;
    std::string to_json() const;
    void from_json(const std::string& json);
    void from_json(const char* data, std::size_t size);
};

struct Json_null_descriptor : Json_descriptor {};

using Json_descriptors = std::vector<std::unique_ptr<Json_descriptor>>;

// True for a descriptor whose dynamic type is the plain null kind.
bool is_plain_null(const Json_descriptor& d);

}  // namespace velkin
