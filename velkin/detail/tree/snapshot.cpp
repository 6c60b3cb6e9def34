/*
 * Turns a descriptor tree into a byte string and back, one tagged entry per node with its
 * children's entries inside it. Encoder walks the tree through visit() and appends to one string;
 * Decoder reads the same layout with a single cursor, at_, checked against end_ before it moves.
 * What writes a kind and what reads it must agree field by field, so they have to change together.
 * Malformed input ends in a Snapshot_error, and restore_snapshot() builds the whole tree aside
 * before it touches its target.
 */
#include "velkin/detail/tree/snapshot.hpp"

#include <cstdint>
#include <cstring>
#include <utility>

#include "velkin/detail/memory/nesting.hpp"
#include "velkin/detail/tree/kind_of.hpp"

namespace velkin::detail {

namespace {

// These numbers are the bytes stored in a snapshot, so renumbering one would make existing
// snapshots read as something else. A bool's value is part of its tag, which makes the tag its
// whole entry.
enum class Tag : unsigned char {
    plain = 0,  // Json_descriptor itself: what a null member or item is
    null = 1,   // Json_null_descriptor
    bool_false = 2,
    bool_true = 3,
    int_value = 4,
    float_value = 5,
    string = 6,
    object = 7,
    list = 8,
    variant = 9,
};
// checked_tag() refuses any byte above this, so a tag added to the enum has to raise it.
constexpr unsigned char last_tag = 9;

// Flag bits; every other bit must be clear.
constexpr unsigned char allow_undefined_flag = 1;  // object
// Several flags share the value 1: the entry being read decides which of them its flags byte can
// hold.
constexpr unsigned char mandatory_flag = 1;        // object member
constexpr unsigned char allow_null_flag = 1;       // list
constexpr unsigned char template_flag = 2;         // list
constexpr unsigned char holds_value_flag = 1;      // variant

constexpr std::size_t header_size = 5;  // magic and version
// The fewest bytes an entry can take, to bound a claimed count by the bytes
// left: a member has flags, a name length and a tag; an item a tag.
constexpr std::size_t smallest_member = 3;
constexpr std::size_t smallest_item = 1;

[[noreturn]] void fail(const std::string& message) { throw Snapshot_error("snapshot: " + message); }
[[noreturn]] void fail_too_deep() { fail("nesting too deep"); }

// Both bool tags give one name, since the messages speak of a kind and not of a value.
const char* kind_name(Tag tag) {
    switch (tag) {
        case Tag::plain: return "descriptor";
        case Tag::null: return "null";
        case Tag::bool_false:
        case Tag::bool_true: return "bool";
        case Tag::int_value: return "int";
        case Tag::float_value: return "float";
        case Tag::string: return "string";
        case Tag::object: return "object";
        case Tag::list: return "list";
        case Tag::variant: return "variant";
    }
    return "?";
}

// ---------------------------------------------------------------- kinds

[[noreturn]] void fail_not_core() { fail("not a core descriptor type"); }

// The tag of `d`'s kind (a bool's is bool_false whatever its value). A
// program's own class has none: a snapshot holds the core's classes only.
Tag tag_of(const Json_descriptor& d) {
    switch (kind_of(d)) {
        case Kind::plain: return Tag::plain;
        case Kind::null: return Tag::null;
        case Kind::boolean: return Tag::bool_false;
        case Kind::integer: return Tag::int_value;
        case Kind::floating: return Tag::float_value;
        case Kind::string: return Tag::string;
        case Kind::variant: return Tag::variant;
        case Kind::object: return Tag::object;
        case Kind::list: return Tag::list;
        case Kind::other: break;
    }
    fail_not_core();
}

// ---------------------------------------------------------------- encoding

class Encoder {
public:
    explicit Encoder(std::string& out) : out_(out) {}

    // The recursion runs through here: object(), list() and variant() call it for their children,
    // and visit() calls back the operator() for the child's kind.
    void node(const Json_descriptor& d) { visit(d, *this); }

    // Each kind, as visit() hands it over.
    void operator()(const Json_descriptor&) { put_tag(Tag::plain); }
    // Without this overload a null would go to the one for Json_descriptor and be restored as the
    // plain kind.
    void operator()(const Json_null_descriptor&) { put_tag(Tag::null); }
    void operator()(const Json_bool_descriptor& b) {
        put_tag(b.value ? Tag::bool_true : Tag::bool_false);
    }
    void operator()(const Json_int_descriptor& i) { int_value(i); }
    void operator()(const Json_float_descriptor& f) { float_value(f); }
    void operator()(const Json_string_descriptor& s) {
        put_tag(Tag::string);
        put_bytes(s.value);
    }
    void operator()(const Json_object_descriptor& o) { object(o); }
    void operator()(const Json_list_descriptor& l) { list(l); }
    void operator()(const Json_variant_descriptor& v) { variant(v); }
    [[noreturn]] static void other(const Json_descriptor&) { fail_not_core(); }

private:
    void put_tag(Tag tag) { out_.push_back(static_cast<char>(tag)); }
    void put_byte(unsigned char b) { out_.push_back(static_cast<char>(b)); }
    void put_length(std::size_t n) {
        // Seven bits go into each byte, lowest first, and the top bit says that more follow: 300
        // leaves AC, then 300 >> 7 = 2 leaves 02. Lengths below 128 take one byte.
        while (n >= 0x80) {
            put_byte(static_cast<unsigned char>(n | 0x80));
            n >>= 7;
        }
        put_byte(static_cast<unsigned char>(n));
    }
    void put_bytes(const std::string& s) {
        put_length(s.size());
        out_.append(s);
    }
    template <class Unsigned>
    void put_little_endian(Unsigned bits) {
        char bytes[sizeof bits];
        // Shifting takes the lowest byte first whatever the machine's own byte order, so 258 is
        // written as 02 01 and then zeros up to the width of the type.
        for (std::size_t i = 0; i < sizeof bits; ++i) bytes[i] = static_cast<char>(bits >> (8 * i));
        out_.append(bytes, sizeof bits);
    }

    void int_value(const Json_int_descriptor& d) {
        put_tag(Tag::int_value);
        // The cast to unsigned is defined for negative values too: -1 becomes eight FF bytes, and
        // the decoder casts them back.
        put_little_endian(static_cast<std::uint64_t>(d.value));
    }
    void float_value(const Json_float_descriptor& d) {
        put_tag(Tag::float_value);
        std::uint32_t bits;
        // Copying the bits rather than converting the number keeps the sign of a negative zero and
        // the payload of a NaN.
        std::memcpy(&bits, &d.value, sizeof bits);
        put_little_endian(bits);
    }
    void object(const Json_object_descriptor& o) {
        // Objects and lists share one depth count, as either can hold the other. The decoder
        // counts the same levels. A variant adds none, which is sound only because it may not hold
        // another variant.
        Depth_guard depth(depth_, fail_too_deep);
        // An object that allows undefined members and has one mandatory member "a" holding true
        // becomes 07 01 01 01 01 61 03: tag, flags, count, then the member's flags, name length,
        // name and tag.
        put_tag(Tag::object);
        put_byte(o.allow_undefined_members ? allow_undefined_flag : 0);
        // The three sequences run in parallel, so names and flags must be at least as long as the
        // descriptors, and no descriptor may be null.
        const std::size_t n = o.member_descriptors.size();
        put_length(n);
        for (std::size_t i = 0; i < n; ++i) {
            put_byte(o.mandatory_flags[i] ? mandatory_flag : 0);
            put_bytes(o.member_names[i]);
            node(*o.member_descriptors[i]);
        }
    }
    void list(const Json_list_descriptor& l) {
        Depth_guard depth(depth_, fail_too_deep);
        put_tag(Tag::list);
        put_byte(static_cast<unsigned char>((l.allow_null_values ? allow_null_flag : 0) |
                                            (l.item_descriptor ? template_flag : 0)));
        // The template comes before the item count, and the decoder relies on that order; the flag
        // alone tells it whether an entry stands here.
        if (l.item_descriptor) node(*l.item_descriptor);
        put_length(l.items.size());
        for (const auto& item : l.items) node(*item);
    }
    void variant(const Json_variant_descriptor& v) {
        put_tag(Tag::variant);
        // An empty variant ends after this byte, so it takes two bytes in all.
        put_byte(v.held_descriptor ? holds_value_flag : 0);
        if (!v.held_descriptor) return;
        // Reads never put a variant in a variant, and a decode refuses one,
        // which keeps the stack depth of every walk bounded by the nesting.
        if (kind_of(*v.held_descriptor) == Kind::variant) fail("a variant holds a variant");
        node(*v.held_descriptor);
    }

    std::string& out_;
    unsigned depth_ = 0;
};

// ---------------------------------------------------------------- decoding

class Decoder {
public:
    explicit Decoder(std::string_view bytes)
        : at_(reinterpret_cast<const unsigned char*>(bytes.data())), end_(at_ + bytes.size()) {
        header();
        // Set only once the header is behind the cursor, so that it covers just the bytes that
        // entries can take up.
        reservable_ = left();
    }

    // Leaves the cursor in place, so that a caller can judge the next entry before node() consumes
    // it.
    Tag peek_tag() const {
        if (at_ == end_) fail("truncated");
        return checked_tag(*at_);
    }

    std::unique_ptr<Json_descriptor> node() {
        switch (take_tag()) {
            case Tag::plain: return std::make_unique<Json_descriptor>();
            case Tag::null: return std::make_unique<Json_null_descriptor>();
            case Tag::bool_false: return std::make_unique<Json_bool_descriptor>(false);
            case Tag::bool_true: return std::make_unique<Json_bool_descriptor>(true);
            case Tag::int_value:
                return std::make_unique<Json_int_descriptor>(static_cast<std::int64_t>(little_endian<std::uint64_t>()));
            case Tag::float_value: return float_value();
            // bytes() returns a view into the input, so the text is copied here for the descriptor
            // to own.
            case Tag::string: return std::make_unique<Json_string_descriptor>(std::string(bytes()));
            case Tag::object: return object();
            case Tag::list: return list();
            case Tag::variant: return variant();
        }
        return nullptr;  // not reached: take_tag() refuses unknown tags
    }

    // Called after the root has been read: a snapshot is exactly one tree, and bytes beyond it
    // mean that the input is not what it claims to be.
    void finish() const {
        if (at_ != end_) fail("trailing bytes");
    }

private:
    void header() {
        std::size_t size = static_cast<std::size_t>(end_ - at_);
        // Only as much of the magic is compared as the input has, so that input cut off inside it
        // is reported as truncated and not as some other format.
        std::size_t magic_seen = size < snapshot_magic.size() ? size : snapshot_magic.size();
        if (std::memcmp(at_, snapshot_magic.data(), magic_seen) != 0) fail("not a descriptor snapshot");
        if (size < header_size) fail("truncated");
        unsigned version = at_[snapshot_magic.size()];
        if (version != snapshot_version)
            fail("format version " + std::to_string(version) + " is not supported (this build reads version " +
                 std::to_string(snapshot_version) + ")");
        at_ += header_size;
    }

    std::size_t left() const { return static_cast<std::size_t>(end_ - at_); }

    unsigned char byte() {
        if (at_ == end_) fail("truncated");
        return *at_++;
    }
    static Tag checked_tag(unsigned char b) {
        if (b > last_tag) fail("unknown tag " + std::to_string(b));
        return static_cast<Tag>(b);
    }
    Tag take_tag() { return checked_tag(byte()); }
    unsigned char flags(unsigned char allowed) {
        unsigned char f = byte();
        // With 3 allowed, a byte of 4 leaves 4 after the mask and is refused. A bit unknown to
        // this reader is thus never silently dropped.
        if (f & ~allowed) fail("invalid flags " + std::to_string(f));
        return f;
    }
    // Unsigned LEB128 in its shortest form, at most 64 bits.
    std::size_t length() {
        std::uint64_t value = 0;
        for (unsigned shift = 0;; shift += 7) {
            unsigned char b = byte();
            std::uint64_t bits = b & 0x7F;
            bool last = !(b & 0x80);
            // The tenth byte, at shift 63, has room for one more bit, and no byte may follow it.
            if (shift == 63 && (bits > 1 || !last)) fail("invalid length");
            // The bytes 80 00 would also mean 0. Refusing them leaves each length a single
            // encoding.
            if (last && b == 0 && shift != 0) fail("invalid length");  // longer than needed
            value |= bits << shift;
            if (last) break;
        }
        // Where size_t is narrower than 64 bits, the cast below would cut a large length down to a
        // small one that looks valid.
        if constexpr (sizeof(std::size_t) < sizeof value) {
            if (value > static_cast<std::uint64_t>(static_cast<std::size_t>(-1))) fail("invalid length");
        }
        return static_cast<std::size_t>(value);
    }
    std::size_t count(std::size_t smallest_entry) {
        std::size_t n = length();
        // Dividing avoids the overflow that n * smallest_entry could have. With 10 bytes left and
        // 3 for the smallest member, a count of 4 is refused.
        if (n > left() / smallest_entry) fail("count exceeds the remaining bytes");
        return n;
    }
    // How many of `n` entries to make room for ahead. Each count is checked
    // against the bytes left only, so the counts of nested levels could claim
    // those same bytes again and again (a thousand lists inside each other,
    // each claiming a million items, would reserve gigabytes from a
    // megabyte). In a well-formed snapshot every entry of every level has
    // bytes of its own, so all counts together claim at most the bytes after
    // the header: room is made within that total, and entries beyond it
    // grow their vectors as they are read.
    std::size_t room_ahead(std::size_t n, std::size_t smallest_entry) {
        // With 100 bytes reservable, an object claiming 20 members of 3 bytes is granted all 20
        // and leaves 40; a list inside it claiming 50 items is then granted 40, and levels below
        // get nothing ahead.
        std::size_t granted = n < reservable_ / smallest_entry ? n : reservable_ / smallest_entry;
        reservable_ -= granted * smallest_entry;
        return granted;
    }
    std::string_view bytes() {
        std::size_t n = length();
        // Lengths are compared, not pointers: at_ + n could point far beyond the input, which is
        // undefined even without reading there.
        if (n > left()) fail("truncated");
        std::string_view text(reinterpret_cast<const char*>(at_), n);
        at_ += n;
        return text;
    }
    template <class Unsigned>
    Unsigned little_endian() {
        if (left() < sizeof(Unsigned)) fail("truncated");
        Unsigned bits = 0;
        // Each byte is widened before the shift. As an unsigned char it would be promoted to int,
        // which is too narrow for the upper bytes of a 64-bit value.
        for (std::size_t i = 0; i < sizeof bits; ++i) bits |= static_cast<Unsigned>(Unsigned(at_[i]) << (8 * i));
        at_ += sizeof bits;
        return bits;
    }

    std::unique_ptr<Json_descriptor> float_value() {
        std::uint32_t bits = little_endian<std::uint32_t>();
        auto d = std::make_unique<Json_float_descriptor>();
        std::memcpy(&d->value, &bits, sizeof bits);
        return d;
    }

    std::unique_ptr<Json_descriptor> object() {
        Depth_guard depth(depth_, fail_too_deep);
        auto o = std::make_unique<Json_object_descriptor>();
        o->allow_undefined_members = flags(allow_undefined_flag) & allow_undefined_flag;
        std::size_t n = count(smallest_member);
        // This may make room for fewer than n members; make_room_for_one_more() sees to the rest.
        make_room(*o, room_ahead(n, smallest_member));
        for (std::size_t i = 0; i < n; ++i) {
            bool mandatory = flags(mandatory_flag) & mandatory_flag;
            std::string_view name = bytes();
            // The name is still a view at this point. It points into the input and not into the
            // decoder's state, so it stays valid while node() moves the cursor on.
            auto member = node();
            make_room_for_one_more(*o);
            // Room was made for all three, so these cannot throw halfway.
            o->member_names.emplace_back(name);
            o->mandatory_flags.push_back(mandatory);
            o->member_descriptors.push_back(std::move(member));
        }
        return o;
    }

    std::unique_ptr<Json_descriptor> list() {
        Depth_guard depth(depth_, fail_too_deep);
        auto l = std::make_unique<Json_list_descriptor>();
        unsigned char f = flags(allow_null_flag | template_flag);
        l->allow_null_values = f & allow_null_flag;
        // The template is read inside this list's depth level, as the encoder writes it, so
        // templates nested in templates are bounded too.
        if (f & template_flag) l->item_descriptor = node();
        std::size_t n = count(smallest_item);
        // A reservation only, so the loop still reads all n items when less room was granted.
        l->items.reserve(room_ahead(n, smallest_item));
        for (std::size_t i = 0; i < n; ++i) l->items.push_back(node());
        return l;
    }

    // Room for `n` members in all three sequences of `o`.
    static void make_room(Json_object_descriptor& o, std::size_t n) {
        o.member_descriptors.reserve(n);
        o.member_names.reserve(n);
        o.mandatory_flags.reserve(n);
    }
    static void make_room_for_one_more(Json_object_descriptor& o) {
        // The sequences have equal lengths here, so one size stands for all three, while their
        // capacities may differ and are checked one by one.
        const std::size_t size = o.member_names.size();
        if (size < o.member_descriptors.capacity() && size < o.member_names.capacity() &&
            size < o.mandatory_flags.capacity())
            return;
        // Capacity doubles, going 4, 8, 16, because reserving for a single member each time could
        // move all earlier members on every call.
        make_room(o, size < 4 ? 4 : 2 * size);
    }

    std::unique_ptr<Json_descriptor> variant() {
        auto v = std::make_unique<Json_variant_descriptor>();
        if (!(flags(holds_value_flag) & holds_value_flag)) return v;
        // Looking ahead stops a run of variant tags at the second one. Going through node() first
        // would let such a run, which no depth guard counts, use up the stack.
        if (peek_tag() == Tag::variant) fail("a variant holds a variant");
        v->held_descriptor = node();
        return v;
    }

    const unsigned char* at_;
    const unsigned char* end_;
    std::size_t reservable_ = 0;  // bytes that counts may still claim room for
    unsigned depth_ = 0;
};

// ---------------------------------------------------------------- restoring

// Moves the state of `from` into `to`, both of the core kind `kind`.
void adopt(Json_descriptor& to, Json_descriptor& from, Tag kind) {
    // The casts are unchecked, so both descriptors must really be of this kind; restore_snapshot()
    // makes sure of it beforehand. Contents are swapped instead of copied, which leaves the
    // target's old, empty contents in `from` to be destroyed with it.
    switch (kind) {
        case Tag::plain:
        case Tag::null: return;
        case Tag::bool_false:
        case Tag::bool_true:
            static_cast<Json_bool_descriptor&>(to).value = static_cast<Json_bool_descriptor&>(from).value;
            return;
        case Tag::int_value:
            static_cast<Json_int_descriptor&>(to).value = static_cast<Json_int_descriptor&>(from).value;
            return;
        case Tag::float_value:
            static_cast<Json_float_descriptor&>(to).value = static_cast<Json_float_descriptor&>(from).value;
            return;
        case Tag::string:
            static_cast<Json_string_descriptor&>(to).value.swap(static_cast<Json_string_descriptor&>(from).value);
            return;
        case Tag::object: {
            auto& t = static_cast<Json_object_descriptor&>(to);
            auto& f = static_cast<Json_object_descriptor&>(from);
            // All three sequences have to move together, or names and flags would no longer line
            // up with their descriptors.
            t.member_descriptors.swap(f.member_descriptors);
            t.member_names.swap(f.member_names);
            t.mandatory_flags.swap(f.mandatory_flags);
            t.allow_undefined_members = f.allow_undefined_members;
            return;
        }
        case Tag::list: {
            auto& t = static_cast<Json_list_descriptor&>(to);
            auto& f = static_cast<Json_list_descriptor&>(from);
            t.items.swap(f.items);
            t.item_descriptor.swap(f.item_descriptor);
            t.allow_null_values = f.allow_null_values;
            return;
        }
        case Tag::variant:
            static_cast<Json_variant_descriptor&>(to).held_descriptor.swap(
                static_cast<Json_variant_descriptor&>(from).held_descriptor);
            return;
    }
}

// tag_of() gives bool_false for any bool, while a tag read from a snapshot carries the value.
// Folding bool_true into bool_false lets a snapshot of true be restored into a bool descriptor.
bool same_kind(Tag a, Tag b) {
    auto bool_as_false = [](Tag t) { return t == Tag::bool_true ? Tag::bool_false : t; };
    return bool_as_false(a) == bool_as_false(b);
}

}  // namespace

std::string encode_snapshot(const Json_descriptor& root) {
    std::string out(snapshot_magic);
    out.push_back(static_cast<char>(snapshot_version));
    // The string is local, so when the encoder throws partway the half-written snapshot is lost
    // with it and the caller gets only the exception.
    Encoder(out).node(root);
    return out;
}

std::unique_ptr<Json_descriptor> decode_snapshot(std::string_view bytes) {
    Decoder decoder(bytes);
    auto root = decoder.node();
    decoder.finish();
    return root;
}

void restore_snapshot(Json_descriptor& target, std::string_view bytes) {
    // Throws for a program's own class, before anything else is looked at.
    Tag target_kind = tag_of(target);
    if (!is_as_constructed(target)) fail("restores only into a descriptor as constructed");
    Decoder decoder(bytes);
    // The kind is checked from the first tag alone, so a mismatch is reported without building the
    // tree.
    Tag root_kind = decoder.peek_tag();
    if (!same_kind(root_kind, target_kind))
        fail(std::string("root is ") + kind_name(root_kind) + ", expected " + kind_name(target_kind));
    auto root = decoder.node();
    decoder.finish();
    // The first change to the target. Every check and the whole decode come before it, so a
    // snapshot that is refused leaves the target as it was.
    adopt(target, *root, target_kind);
}

bool is_as_constructed(const Json_descriptor& d) {
    // tag_of() reports bool_false for every bool, so the value itself has to be looked at below.
    switch (tag_of(d)) {
        case Tag::plain:
        case Tag::null: return true;
        case Tag::bool_false:
        case Tag::bool_true: return !static_cast<const Json_bool_descriptor&>(d).value;
        case Tag::int_value: return static_cast<const Json_int_descriptor&>(d).value == 0;
        case Tag::float_value: {
            std::uint32_t bits;
            std::memcpy(&bits, &static_cast<const Json_float_descriptor&>(d).value, sizeof bits);
            // Comparing bits is stricter than comparing with 0: a negative zero equals 0 as a
            // number but has its sign bit set, so it does not count as constructed.
            return bits == 0;
        }
        case Tag::string: return static_cast<const Json_string_descriptor&>(d).value.empty();
        case Tag::object: {
            const auto& o = static_cast<const Json_object_descriptor&>(d);
            // A new object allows undefined members, so an empty one with that switched off has
            // been changed, and restoring over it would lose the setting.
            return o.member_descriptors.empty() && o.allow_undefined_members;
        }
        case Tag::list: {
            const auto& l = static_cast<const Json_list_descriptor&>(d);
            // The template and the null setting count as well as the items: a list with no items
            // but with a template is a schema that someone has filled in.
            return l.items.empty() && !l.item_descriptor && l.allow_null_values;
        }
        case Tag::variant: return !static_cast<const Json_variant_descriptor&>(d).held_descriptor;
    }
    return false;
}

}  // namespace velkin::detail
