// libFuzzer target for the snapshot decoder (velkin/detail/tree/snapshot.hpp).
//
// Every input is decoded as a snapshot, and restored into a fresh descriptor
// of each kind. Failures are expected and end in Snapshot_error; any other
// exception, a crash or a sanitizer report is a finding. What decodes must
// encode, and its snapshot must be a fixed point: decoded and encoded again,
// it gives the same bytes.
//
// Inputs that lack the header get it put in front, so that the fuzzer does
// not spend its time finding the magic.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "velkin/detail/tree/snapshot.hpp"
#include "velkin/velkin.hpp"

namespace {

using velkin::Json_descriptor;
using velkin::detail::decode_snapshot;
using velkin::detail::encode_snapshot;
using velkin::detail::restore_snapshot;
using velkin::detail::Snapshot_error;

[[noreturn]] void fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "fuzz_snapshot: %s: %.400s\n", what, detail.c_str());
    std::abort();
}

std::string encoded(const Json_descriptor& d) {
    try {
        return encode_snapshot(d);
    } catch (const std::exception& e) {
        fail("a decoded tree cannot be encoded", e.what());
    }
}

void check_fixed_point(const Json_descriptor& decoded) {
    std::string first = encoded(decoded);
    std::unique_ptr<Json_descriptor> again;
    try {
        again = decode_snapshot(first);
    } catch (const std::exception& e) {
        fail("an encoded tree does not decode", e.what());
    }
    if (encoded(*again) != first) fail("the snapshot is not a fixed point", "");
}

template <class Target>
void restore_into(std::string_view bytes) {
    Target target;
    try {
        restore_snapshot(target, bytes);
    } catch (const Snapshot_error&) {
        return;
    }
    check_fixed_point(target);
}

void check(std::string_view bytes) {
    try {
        check_fixed_point(*decode_snapshot(bytes));
    } catch (const Snapshot_error&) {
    }
    restore_into<velkin::Json_null_descriptor>(bytes);
    restore_into<velkin::Json_bool_descriptor>(bytes);
    restore_into<velkin::Json_int_descriptor>(bytes);
    restore_into<velkin::Json_float_descriptor>(bytes);
    restore_into<velkin::Json_string_descriptor>(bytes);
    restore_into<velkin::Json_variant_descriptor>(bytes);
    restore_into<velkin::Json_object_descriptor>(bytes);
    restore_into<velkin::Json_list_descriptor>(bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    check(bytes);
    std::string_view magic = velkin::detail::snapshot_magic;
    if (bytes.substr(0, magic.size()) != magic) {
        std::string with_header(magic);
        with_header.push_back(static_cast<char>(velkin::detail::snapshot_version));
        with_header.append(bytes);
        check(with_header);
    }
    return 0;
}
