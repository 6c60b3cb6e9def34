// The readers of the descriptors that contain others. They call one another
// through the read in progress (Read_context), which also counts the nesting
// depth and gathers the items of the containers being read.
#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <typeinfo>

#include "velkin/detail/absent_members.hpp"
#include "velkin/detail/error_path.hpp"
#include "velkin/detail/member_lookup.hpp"
#include "velkin/detail/nesting.hpp"
#include "velkin/detail/number_text.hpp"
#include "velkin/detail/object_extras.hpp"
#include "velkin/detail/read_context.hpp"
#include "velkin/errors.hpp"
#include "velkin/list.hpp"
#include "velkin/object.hpp"
#include "velkin/scalars.hpp"
#include "velkin/variant.hpp"

namespace velkin::detail {

namespace {

bool starts_number(int c) { return c == '-' || c == '.' || is_digit(c); }

// Installs a new descriptor in `slot` (the old one is destroyed) and returns it.
template <class T>
T& install(std::unique_ptr<Json_descriptor>& slot) {
    auto fresh = std::make_unique<T>();
    T& ref = *fresh;
    slot = std::move(fresh);
    return ref;
}

// Whether `d` is of class T exactly, by the address of its type_info, which
// costs one compare. Where a shared library holds a copy of the type_info
// this says no, and the callers below fall back to a new descriptor, which is
// always right.
template <class T>
bool is_exactly(const Json_descriptor* d) {
    return d && &typeid(*d) == &typeid(T);
}

// The descriptor of exactly class T for the value about to be read into
// `slot`. With `Reuse`, one that `slot` already holds is kept: a list read
// again reads its items into the nodes of the items it read before, which
// saves most of the allocations of a repeated read. The caller resets what
// the read does not overwrite. A subclass is never taken for its base.
template <class T, bool Reuse>
T& place(std::unique_ptr<Json_descriptor>& slot) {
    if (Reuse && is_exactly<T>(slot.get())) return static_cast<T&>(*slot);
    return install<T>(slot);
}

// A number as the variant sees it: a first character of '-', '.' or a digit,
// then digits and dots, then an optional exponent. A dot or an exponent makes
// it a float. The whole text must convert.
// Inlined into its one caller per cursor, which keeps the cursor in registers:
// about 3% of reading a number-heavy document.
template <bool Reuse, class Cursor>
__attribute__((always_inline)) inline void read_number_into(Reader& r, Cursor& t,
                                                            std::unique_ptr<Json_descriptor>& slot) {
    bool is_float = t.peek() == '.';
    t.accept();
    for (int c = t.peek(); is_digit(c) || c == '.'; c = t.peek()) {
        is_float |= c == '.';
        t.accept();
    }
    if (t.peek() == 'e' || t.peek() == 'E') {
        is_float = true;
        t.accept();
        if (t.peek() == '+' || t.peek() == '-') t.accept();
        while (is_digit(t.peek())) t.accept();
    }
    std::string_view text = t.finish();
    if (is_float) {
        auto& number = place<Json_float_descriptor, Reuse>(slot);
        double value;
        if (!parse_double(text, value) || !narrow_to_float(value, number.value))
            r.fail(messages::to_double);
    } else if (text.size() > 1 && text.front() == '-' && is_all_zeros(text.substr(1))) {
        // Negative zero has no int form: kept as a float, its sign survives
        // being written ("-0") and read back.
        place<Json_float_descriptor, Reuse>(slot).value = -0.0f;
    } else {
        auto& number = place<Json_int_descriptor, Reuse>(slot);
        if (!parse_int64(text, number.value)) r.fail(messages::to_int);
    }
}

void learn(Json_object_descriptor& object, Read_context& context);
void relearn(Json_object_descriptor& object, Read_context& context);
void refill(std::unique_ptr<Json_descriptor>& slot, const Json_descriptor& original);

// Refills from `original` the members that a checking read did not see.
void refill_unseen(Json_object_descriptor& object, const Json_object_descriptor& original,
                   const std::vector<bool>& seen) {
    std::size_t count = std::min(original.member_descriptors.size(), seen.size());
    for (std::size_t i = 0; i < count; ++i)
        if (!seen[i]) refill(object.member_descriptors[i], *original.member_descriptors[i]);
}

// Whether the three sequences of an object's members have the same length,
// as every object the core makes has; a reused object must.
bool members_agree(const Json_object_descriptor& object) {
    return object.member_names.size() == object.member_descriptors.size() &&
           object.mandatory_flags.size() == object.member_descriptors.size();
}

// Reads one value of any kind into `slot`, choosing the descriptor by the
// first character. The new descriptor is installed before it reads, so a
// failed read leaves it in `slot` as far as it got. `Null` is the class
// created for null: the variant keeps a null descriptor, members and items
// take what cloning one gives, a plain descriptor.
// With `Reuse` (items of a list read again, and everything inside them), a
// node of the right class already in `slot` is read into and left as a fresh
// read would leave it. Such a value is only ever read inside an item that a
// failed read drops whole, so what a failure leaves in a reused node is never
// seen.
template <class Null, bool Reuse = false>
void read_value_into(Read_context& context, std::unique_ptr<Json_descriptor>& slot) {
    Reader& r = context.reader;
    int c = r.peek_after_ws();
    switch (c) {
        case '"': Read_access::read(place<Json_string_descriptor, Reuse>(slot), context); return;
        case '[': {
            auto& list = place<Json_list_descriptor, Reuse>(slot);
            if (Reuse) {
                list.allow_null_values = true;
                list.item_descriptor.reset();
            }
            Read_access::read(list, context);
            return;
        }
        case '{': {
            if (Reuse && is_exactly<Json_object_descriptor>(slot.get())) {
                auto& object = static_cast<Json_object_descriptor&>(*slot);
                if (members_agree(object) && !Object_extras::has_retired(object)) {
                    object.allow_undefined_members = true;
                    return relearn(object, context);
                }
            }
            learn(install<Json_object_descriptor>(slot), context);
            return;
        }
        case 't': case 'f': Read_access::read(place<Json_bool_descriptor, Reuse>(slot), context); return;
        case 'n': place<Null, Reuse>(slot); read_null(r); return;
        default:
            if (starts_number(c))
                return scan_token(r, [&](auto& t) { read_number_into<Reuse>(r, t, slot); });
            r.fail_runtime(messages::parse_json);
    }
}

// Values read into a container are gathered on the context's stacks first and
// moved into the container's vectors at their final size when the container
// is complete. On a failed read this still runs, so that what was read so
// far is kept.
class Pending_items {
public:
    Pending_items(Read_context& r, Json_descriptors& items)
        : pending_(r.pending_items), base_(pending_.size()), items_(items) {}
    ~Pending_items() {
        try {
            flush();
        } catch (...) {  // out of memory while unwinding: the gathered items are dropped
        }
        pending_.resize(base_);
    }
    Pending_items(const Pending_items&) = delete;
    Pending_items& operator=(const Pending_items&) = delete;
    void push(std::unique_ptr<Json_descriptor> item) { pending_.push_back(std::move(item)); }
    void flush() {
        auto first = pending_.begin() + static_cast<std::ptrdiff_t>(base_);
        items_.insert(items_.end(), std::make_move_iterator(first),
                      std::make_move_iterator(pending_.end()));
        pending_.resize(base_);
    }

private:
    Json_descriptors& pending_;
    std::size_t base_;
    Json_descriptors& items_;
};

// The same for the members of an object being learned (names, descriptors,
// and mandatory flags that are all false).
class Pending_members {
public:
    Pending_members(Read_context& r, Json_object_descriptor& object)
        : names_(r.pending_names),
          descriptors_(r.pending_items),
          names_base_(names_.size()),
          descriptors_base_(descriptors_.size()),
          object_(object) {}
    ~Pending_members() {
        try {
            flush();
        } catch (...) {  // out of memory while unwinding: the gathered members are dropped
        }
        names_.resize(names_base_);
        descriptors_.resize(descriptors_base_);
    }
    Pending_members(const Pending_members&) = delete;
    Pending_members& operator=(const Pending_members&) = delete;
    void push(std::string name, std::unique_ptr<Json_descriptor> descriptor) {
        descriptors_.push_back(std::move(descriptor));
        try {
            names_.push_back(std::move(name));
        } catch (...) {
            descriptors_.pop_back();
            throw;
        }
    }
    void flush() {
        std::size_t count = names_.size() - names_base_;
        std::size_t total = object_.member_descriptors.size() + count;
        object_.member_descriptors.reserve(total);
        object_.member_names.reserve(total);
        object_.mandatory_flags.reserve(total);
        auto descriptors = descriptors_.begin() + static_cast<std::ptrdiff_t>(descriptors_base_);
        object_.member_descriptors.insert(object_.member_descriptors.end(),
                                          std::make_move_iterator(descriptors),
                                          std::make_move_iterator(descriptors_.end()));
        auto names = names_.begin() + static_cast<std::ptrdiff_t>(names_base_);
        object_.member_names.insert(object_.member_names.end(), std::make_move_iterator(names),
                                    std::make_move_iterator(names_.end()));
        object_.mandatory_flags.resize(total, false);
        names_.resize(names_base_);
        descriptors_.resize(descriptors_base_);
    }

private:
    std::vector<std::string>& names_;
    Json_descriptors& descriptors_;
    std::size_t names_base_;
    std::size_t descriptors_base_;
    Json_object_descriptor& object_;
};
// Reads a member's value into the member descriptor. A null replaces a
// member that is not null yet, once the word has been read: a member is
// never left replaced by a read that failed. The replaced descriptor is
// retired, not destroyed, since callers may still refer to it.
void read_member_value(Json_object_descriptor& object, std::size_t i, Read_context& context) {
    Json_descriptors& members = object.member_descriptors;
    Json_descriptor& member = *members[i];
    if (context.reader.peek() == 'n' && !is_plain_null(member)) {
        read_null(context.reader);
        auto replacement = std::make_unique<Json_descriptor>();
        Object_extras::retired_of(object).push_back(std::move(members[i]));
        members[i] = std::move(replacement);
        return;
    }
    member.json_parse(context.reader.stream());
    context.reader.stop_if_stream_failed();
}

[[noreturn]] void fail_too_deep(const Reader& r) { r.fail(messages::too_deep); }

// A failure that concerns a member as a whole: undefined, repeated, or
// mandatory and missing or null.
[[noreturn]] void fail_for_member(const Reader& r, const std::string& message,
                                  std::string_view name) {
    Read_logic_error error(message, r.position());
    error.steps.push_back(Path_step{std::string(name), 0, false});
    throw error;
}

}  // namespace

// ---------------------------------------------------------------- variant

void Read_access::read(Json_variant_descriptor& d, Read_context& context) {
    read_value_into<Json_null_descriptor>(context, d.held_descriptor);
}

// ---------------------------------------------------------------- object

namespace {
void learn(Json_object_descriptor& object, Read_context& context) {
    Reader& r = context.reader;
    if (r.peek_after_ws() != '{') r.fail(messages::expecting_open_brace);
    r.skip();
    Depth_guard depth(context.depth, [&] { fail_too_deep(r); });
    Pending_members learned(context, object);
    std::string scratch;
    while (r.peek_after_ws() != '}') {
        std::string name(read_string_view(r, scratch));
        if (int c = r.take_after_ws(); c != ':') r.fail_taken(messages::field_name, c);
        std::unique_ptr<Json_descriptor> value;
        within_member(name, [&] { read_value_into<Json_descriptor>(context, value); });
        learned.push(std::move(name), std::move(value));
        if (r.peek_after_ws() != ',') break;
        r.skip();
    }
    learned.flush();
    if (r.peek_after_ws() != '}') r.fail(messages::expecting_close_brace);
    r.skip();
}

// Drops the members of `object` from index `count` on.
void keep_members(Json_object_descriptor& object, std::size_t count) noexcept {
    if (count >= object.member_descriptors.size()) return;
    Teardown teardown;
    for (std::size_t i = count; i < object.member_descriptors.size(); ++i)
        teardown.release(object.member_descriptors[i]);
    object.member_descriptors.resize(count);
    object.member_names.resize(count);
    object.mandatory_flags.resize(count);
    trim_kept_room(object.member_descriptors);
    trim_kept_room(object.member_names);
    trim_kept_room(object.mandatory_flags);
}

// A learn into an object that a previous read made: its members end exactly
// as a learn into an empty object leaves them (the members of the text, in
// its order, none mandatory), but are read into the nodes and names already
// there. allow_undefined_members is the caller's to set.
void relearn(Json_object_descriptor& object, Read_context& context) {
    if (object.member_descriptors.empty()) return learn(object, context);
    Reader& r = context.reader;
    if (r.peek_after_ws() != '{') r.fail(messages::expecting_open_brace);
    r.skip();
    Depth_guard depth(context.depth, [&] { fail_too_deep(r); });
    const std::size_t reusable = object.member_descriptors.size();
    Object_extras::names_rewritten(object);
    Pending_members appended(context, object);
    std::size_t count = 0;
    std::string scratch;
    try {
        while (r.peek_after_ws() != '}') {
            std::string_view name = read_string_view(r, scratch);
            if (int c = r.take_after_ws(); c != ':') r.fail_taken(messages::field_name, c);
            if (count < reusable) {
                within_member(name, [&] {
                    read_value_into<Json_descriptor, true>(context, object.member_descriptors[count]);
                });
                object.member_names[count].assign(name.data(), name.size());
                trim_kept_room(object.member_names[count]);
                object.mandatory_flags[count] = false;
            } else {
                std::string owned_name(name);
                std::unique_ptr<Json_descriptor> value;
                within_member(name, [&] { read_value_into<Json_descriptor>(context, value); });
                appended.push(std::move(owned_name), std::move(value));
            }
            ++count;
            if (r.peek_after_ws() != ',') break;
            r.skip();
        }
    } catch (...) {
        // The failing member is dropped with the old ones after it; the
        // destructor of `appended` adds those read past the old ones.
        keep_members(object, count);
        throw;
    }
    keep_members(object, count);
    appended.flush();
    if (r.peek_after_ws() != '}') r.fail(messages::expecting_close_brace);
    r.skip();
}
}  // namespace

void Read_access::read(Json_object_descriptor& d, Read_context& context) {
    // Members are never removed: the first read into an empty object
    // learns, every later read checks.
    if (d.member_descriptors.empty())
        learn(d, context);
    else
        check(d, context);
}

void Read_access::check(Json_object_descriptor& object, Read_context& context,
                        const Json_object_descriptor* refill_from) {
    Reader& r = context.reader;
    if (r.peek_after_ws() != '{') r.fail(messages::expecting_open_brace);
    r.skip();
    Depth_guard depth(context.depth, [&] { fail_too_deep(r); });
    std::vector<bool> seen_flags(object.member_descriptors.size());
    Member_lookup lookup(object);
    std::string scratch;
    while (r.peek_after_ws() != '}') {
        std::string_view name = read_string_view(r, scratch);
        if (int c = r.take_after_ws(); c != ':') r.fail_taken(messages::field_name, c);
        int first = r.peek_after_ws();
        int found = lookup.find(name);
        if (found >= 0) {
            auto i = static_cast<std::size_t>(found);
            if (seen_flags[i]) fail_for_member(r, messages::duplicated_member + std::string(name), name);
            if (first == 'n' && object.mandatory_flags[i])
                fail_for_member(r, messages::mandatory_member(std::string(name)), name);
            within_member(name, [&] {
                if (refill_from && i < refill_from->member_descriptors.size()) {
                    const Json_descriptor& original = *refill_from->member_descriptors[i];
                    if (first != 'n') return read_refilled(object.member_descriptors[i], original, context);
                    refill(object.member_descriptors[i], original);
                }
                read_member_value(object, i, context);
            });
            seen_flags[i] = true;
        } else {
            if (!object.allow_undefined_members)
                fail_for_member(r, messages::undefined_member(std::string(name)), name);
            std::string owned_name(name);
            std::unique_ptr<Json_descriptor> value;
            within_member(name, [&] { read_value_into<Json_descriptor>(context, value); });
            object.append_member(std::move(owned_name), std::move(value), false);
            lookup.appended();
            seen_flags.push_back(true);
        }
        if (r.peek_after_ws() != ',') break;
        r.skip();
    }
    if (r.peek_after_ws() != '}') r.fail(messages::expecting_close_brace);
    r.skip();
    if (refill_from) refill_unseen(object, *refill_from, seen_flags);
    for (std::size_t i = 0; i < seen_flags.size(); ++i)
        if (!seen_flags[i] && object.mandatory_flags[i])
            fail_for_member(r, messages::mandatory_member(object.member_names[i]),
                            object.member_names[i]);
    if (context.absent) context.absent->note(object, seen_flags);
}

// ---------------------------------------------------------------- list

namespace {
// Drops the items of a list from index `count` on.
void keep_items(Json_descriptors& items, std::size_t count) noexcept {
    if (count >= items.size()) return;
    Teardown teardown;
    for (std::size_t i = count; i < items.size(); ++i) teardown.release(items[i]);
    items.resize(count);
    trim_kept_room(items);
}
// Gives `slot` exactly what `original.clone()` would, keeping the nodes and
// the storage (names, strings, vectors) that `slot` already holds where their
// classes agree: a list read again through an item template starts each item
// from the item read there before. Classes other than the core's own are
// cloned.
void refill(std::unique_ptr<Json_descriptor>& slot, const Json_descriptor& original);

// The part of refill_object that is not the members' values: flags, names,
// the number of members (new ones cloned whole). Returns how many of the
// members already there were kept; their values are the caller's to refill.
std::size_t refill_object_shell(Json_object_descriptor& object,
                                const Json_object_descriptor& original) {
    Object_extras::release_retired(object);
    object.allow_undefined_members = original.allow_undefined_members;
    Object_extras::names_rewritten(object);
    const std::size_t count = original.member_descriptors.size();
    keep_members(object, count);
    const std::size_t kept = object.member_descriptors.size();
    for (std::size_t i = 0; i < kept; ++i) {
        if (object.member_names[i] != original.member_names[i]) {
            object.member_names[i] = original.member_names[i];
            trim_kept_room(object.member_names[i]);
        }
        object.mandatory_flags[i] = original.mandatory_flags[i];
    }
    object.member_descriptors.reserve(count);
    object.member_names.reserve(count);
    object.mandatory_flags.reserve(count);
    for (std::size_t i = kept; i < count; ++i) {
        std::string name = original.member_names[i];
        auto member = original.member_descriptors[i]->clone();
        // Nothing below allocates: the three sequences grow together.
        object.member_descriptors.push_back(std::move(member));
        object.member_names.push_back(std::move(name));
        object.mandatory_flags.push_back(original.mandatory_flags[i]);
    }
    return kept;
}

void refill_object(Json_object_descriptor& object, const Json_object_descriptor& original) {
    Depth_guard depth(walk_depth());
    const std::size_t kept = refill_object_shell(object, original);
    for (std::size_t i = 0; i < kept; ++i)
        refill(object.member_descriptors[i], *original.member_descriptors[i]);
}

void refill_list(Json_list_descriptor& list, const Json_list_descriptor& original) {
    Depth_guard depth(walk_depth());
    list.allow_null_values = original.allow_null_values;
    list.item_descriptor.reset();  // a clone keeps no item template
    keep_items(list.items, original.items.size());
    const std::size_t kept = list.items.size();
    for (std::size_t i = 0; i < kept; ++i) refill(list.items[i], *original.items[i]);
    list.items.reserve(original.items.size());
    for (std::size_t i = kept; i < original.items.size(); ++i)
        list.items.push_back(original.items[i]->clone());
}

template <class T>
T& as(Json_descriptor& d) {
    return static_cast<T&>(d);
}
template <class T>
const T& as(const Json_descriptor& d) {
    return static_cast<const T&>(d);
}

void refill(std::unique_ptr<Json_descriptor>& slot, const Json_descriptor& original) {
    const std::type_info* type = &typeid(original);
    const Json_descriptor* current = slot.get();
    if (!current || &typeid(*current) != type) {
        slot = original.clone();
        return;
    }
    Json_descriptor& d = *slot;
    if (type == &typeid(Json_descriptor) || type == &typeid(Json_null_descriptor)) return;
    if (type == &typeid(Json_bool_descriptor)) {
        as<Json_bool_descriptor>(d).value = as<Json_bool_descriptor>(original).value;
    } else if (type == &typeid(Json_int_descriptor)) {
        as<Json_int_descriptor>(d).value = as<Json_int_descriptor>(original).value;
    } else if (type == &typeid(Json_float_descriptor)) {
        as<Json_float_descriptor>(d).value = as<Json_float_descriptor>(original).value;
    } else if (type == &typeid(Json_string_descriptor)) {
        std::string& value = as<Json_string_descriptor>(d).value;
        value = as<Json_string_descriptor>(original).value;
        trim_kept_room(value);
    } else if (type == &typeid(Json_variant_descriptor)) {
        const auto& held = as<Json_variant_descriptor>(original).held_descriptor;
        auto& slot_held = as<Json_variant_descriptor>(d).held_descriptor;
        if (held)
            refill(slot_held, *held);
        else
            slot_held.reset();
    } else if (type == &typeid(Json_list_descriptor)) {
        refill_list(as<Json_list_descriptor>(d), as<Json_list_descriptor>(original));
    } else if (type == &typeid(Json_object_descriptor) &&
               members_agree(as<Json_object_descriptor>(d))) {
        refill_object(as<Json_object_descriptor>(d), as<Json_object_descriptor>(original));
    } else {
        slot = original.clone();
    }
}

}  // namespace

// The same as `slot = original.clone()` and a read of the value into it, but
// into the nodes that `slot` holds where their classes agree: values read
// overwrite them, and only what the text leaves out is refilled from
// `original`. Only used inside an item that a failed read drops, so what a
// failure leaves in `slot` is never seen.
void Read_access::read_refilled(std::unique_ptr<Json_descriptor>& slot,
                                const Json_descriptor& original, Read_context& context) {
    const std::type_info* type = &typeid(original);
    const Json_descriptor* current = slot.get();
    if (current && &typeid(*current) == type) {
        Json_descriptor& d = *slot;
        if (type == &typeid(Json_object_descriptor) && members_agree(as<Json_object_descriptor>(d)))
            return read_refilled(as<Json_object_descriptor>(d), as<Json_object_descriptor>(original),
                                 context);
        if (type == &typeid(Json_list_descriptor)) {
            auto& list = as<Json_list_descriptor>(d);
            list.allow_null_values = as<Json_list_descriptor>(original).allow_null_values;
            list.item_descriptor.reset();  // a clone keeps no item template
            return read(list, context);    // the list ends with the items read
        }
        // Reads of these overwrite the whole value.
        if (type == &typeid(Json_string_descriptor)) return read(as<Json_string_descriptor>(d), context);
        if (type == &typeid(Json_int_descriptor)) return read(as<Json_int_descriptor>(d), context);
        if (type == &typeid(Json_float_descriptor)) return read(as<Json_float_descriptor>(d), context);
        if (type == &typeid(Json_bool_descriptor)) return read(as<Json_bool_descriptor>(d), context);
        if (type == &typeid(Json_variant_descriptor)) return read(as<Json_variant_descriptor>(d), context);
        if (type == &typeid(Json_descriptor) || type == &typeid(Json_null_descriptor))
            return read(d, context);
    }
    slot = original.clone();
    slot->json_parse(context.reader.stream());
    context.reader.stop_if_stream_failed();
}

void Read_access::read_refilled(Json_object_descriptor& object,
                                const Json_object_descriptor& original, Read_context& context) {
    if (original.member_descriptors.empty()) {
        // A read into an object without members learns.
        Object_extras::release_retired(object);
        object.allow_undefined_members = original.allow_undefined_members;
        return relearn(object, context);
    }
    {
        Depth_guard depth(walk_depth());
        refill_object_shell(object, original);
    }
    check(object, context, &original);
}

// A list read again reads its items into the items it holds, as far as they
// go (see place()); items past them are gathered and appended at the end.
// The list ends as a read into an empty list would leave it: the items read,
// and after a failure those read before the failing one.
void Read_access::read(Json_list_descriptor& d, Read_context& context) {
    Reader& r = context.reader;
    if (r.peek_after_ws() != '[') r.fail(messages::format);
    r.skip();
    Depth_guard depth(context.depth, [&] { fail_too_deep(r); });
    // Any variant template reads like a fresh variant: its held value is
    // replaced by every read. Such items are made directly.
    const Json_descriptor* item_template = d.item_descriptor.get();
    const bool variant_items =
        !item_template || typeid(*item_template) == typeid(Json_variant_descriptor);
    const std::size_t reusable = d.items.size();
    Pending_items gathered(context, d.items);
    std::size_t index = 0;
    // Reads the item at `index` into `slot`, in place or new.
    auto read_item = [&](int c, std::unique_ptr<Json_descriptor>& slot, auto reuse) {
        constexpr bool Reuse = decltype(reuse)::value;
        if (c == 'n' && d.allow_null_values) {
            place<Json_descriptor, Reuse>(slot);
            read_null(r);
        } else if (variant_items) {
            auto& variant = place<Json_variant_descriptor, Reuse>(slot);
            read_value_into<Json_null_descriptor, Reuse>(context, variant.held_descriptor);
        } else {
            if constexpr (Reuse) {
                read_refilled(slot, *item_template, context);
            } else {
                slot = item_template->clone();
                slot->json_parse(r.stream());
                r.stop_if_stream_failed();
            }
        }
    };
    try {
        for (int c = r.peek_after_ws(); c != ']'; c = r.peek_after_ws()) {
            if (index < reusable) {
                within_item(index, [&] { read_item(c, d.items[index], std::true_type{}); });
            } else {
                std::unique_ptr<Json_descriptor> item;
                within_item(index, [&] { read_item(c, item, std::false_type{}); });
                gathered.push(std::move(item));
            }
            ++index;
            if (r.peek_after_ws() != ',') break;
            r.skip();
        }
    } catch (...) {
        // The failing item is dropped with the old ones after it; the
        // destructor of `gathered` appends those read past the old ones.
        keep_items(d.items, index);
        throw;
    }
    keep_items(d.items, index);
    gathered.flush();
    if (int c = r.take_after_ws(); c != ']') r.fail_taken(messages::format, c);
}

}  // namespace velkin::detail
