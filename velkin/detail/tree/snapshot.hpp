// A compact binary form of a whole descriptor tree: values and schema (member
// names and order, mandatory flags, allow flags, list item templates, what a
// variant holds). It is what pickling and copying a descriptor use, so unlike
// clone() it keeps everything, a list's item template included.
//
// Layout: the magic "VKSN", one format version byte, then one node:
//   tag byte, then by tag
//     plain, null, false, true   nothing
//     int                        8 bytes, little endian, two's complement
//     float                      4 bytes, the little-endian IEEE bits
//     string                     length, bytes
//     object                     flags (allow_undefined_members), member
//                                count, then per member: flags (mandatory),
//                                name length, name bytes, node
//     list                       flags (allow_null_values, has template),
//                                [template node], item count, item nodes
//     variant                    flags (holds a value), [held node]
// Lengths and counts are unsigned LEB128, in their shortest form. Strings and
// names are bytes as the tree holds them: a read may put any byte in a string
// (through a \x escape), so they are not checked for UTF-8.
//
// Decoding trusts nothing: every length and count is checked against the
// bytes left before anything is allocated for it, and room made ahead for
// the counts of all levels together stays within the snapshot's size, so
// that what a decode allocates is bounded by a small multiple of the bytes
// given whatever their shape; nesting stops where reads stop (see
// nesting.hpp), and unknown tags, unknown flag bits and trailing bytes are
// refused. Every failure throws Snapshot_error.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "velkin/descriptor.hpp"

namespace velkin::detail {

struct Snapshot_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The version this build writes, and the only one it reads.
inline constexpr unsigned char snapshot_version = 1;
inline constexpr std::string_view snapshot_magic = "VKSN";

// Throws Snapshot_error for a descriptor of a type outside the core (a
// program's own subclass) anywhere in the tree, and for a tree nested deeper
// than reads allow.
std::string encode_snapshot(const Json_descriptor& root);

// A new tree of the kinds the snapshot names.
std::unique_ptr<Json_descriptor> decode_snapshot(std::string_view bytes);

// Gives `target` the snapshot's value and schema. The target must be of the
// core kind of the snapshot's root and still as constructed (see below), so
// that nothing a caller holds into it (an object's members) is replaced;
// on any failure it is left unchanged.
void restore_snapshot(Json_descriptor& target, std::string_view bytes);

// True while a core descriptor holds what its default constructor gave it:
// no members, items, template or held value, allow flags set, a zero or
// empty value.
bool is_as_constructed(const Json_descriptor& d);

}  // namespace velkin::detail
