// The descriptor tree as the target of the text reader's rules
// (schema_reader.hpp): the variant, object and list readers of json_parse.
// Each value is stored in the descriptor that reads it. A list read again
// reads its items into the nodes of the items it read before, and an item
// read through a template into the nodes of the template's clone made
// before, which saves most of the allocations of a repeated read; the tree
// ends as reads into fresh descriptors would leave it.
#include <algorithm>
#include <cstdint>
#include <memory>

#include "velkin/detail/input/absent_members.hpp"
#include "velkin/detail/input/read_context.hpp"
#include "velkin/detail/input/schema_reader.hpp"
#include "velkin/detail/memory/nesting.hpp"
#include "velkin/detail/tree/kind_of.hpp"
#include "velkin/detail/tree/object_extras.hpp"
#include "velkin/list.hpp"
#include "velkin/object.hpp"
#include "velkin/scalars.hpp"
#include "velkin/variant.hpp"

namespace velkin::detail {

namespace {

template <class T>
T& as(Json_descriptor& d) {
    return static_cast<T&>(d);
}
template <class T>
const T& as(const Json_descriptor& d) {
    return static_cast<const T&>(d);
}

// Installs a new descriptor in `slot` (the old one is destroyed) and returns it.
template <class T>
T& install(std::unique_ptr<Json_descriptor>& slot) {
    auto fresh = std::make_unique<T>();
    T& ref = *fresh;
    slot = std::move(fresh);
    return ref;
}

// Whether `d` is of class T exactly.
template <class T>
bool is_exactly(const Json_descriptor* d) {
    return d && is_of_class<T>(*d);
}

// The descriptor of exactly class T for the value about to be read into
// `slot`. With `reuse`, one that `slot` already holds is kept. The caller
// resets what the read does not overwrite. A subclass is never taken for
// its base.
template <class T>
__attribute__((always_inline)) inline T& place(std::unique_ptr<Json_descriptor>& slot, bool reuse) {
    if (reuse && is_exactly<T>(slot.get())) return static_cast<T&>(*slot);
    return install<T>(slot);
}

// Whether the three sequences of an object's members have the same length,
// as every object the core makes has; a reused object must.
bool members_agree(const Json_object_descriptor& object) {
    return object.member_names.size() == object.member_descriptors.size() &&
           object.mandatory_flags.size() == object.member_descriptors.size();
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
// classes agree. Classes other than the core's own are cloned.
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

void refill(std::unique_ptr<Json_descriptor>& slot, const Json_descriptor& original) {
    const Kind kind = kind_of(original);
    const Json_descriptor* current = slot.get();
    if (!current || kind == Kind::other || kind_of(*current) != kind) {
        slot = original.clone();
        return;
    }
    Json_descriptor& d = *slot;
    switch (kind) {
        case Kind::plain:
        case Kind::null: return;
        case Kind::boolean:
            as<Json_bool_descriptor>(d).value = as<Json_bool_descriptor>(original).value;
            return;
        case Kind::integer:
            as<Json_int_descriptor>(d).value = as<Json_int_descriptor>(original).value;
            return;
        case Kind::floating:
            as<Json_float_descriptor>(d).value = as<Json_float_descriptor>(original).value;
            return;
        case Kind::string: {
            std::string& value = as<Json_string_descriptor>(d).value;
            value = as<Json_string_descriptor>(original).value;
            trim_kept_room(value);
            return;
        }
        case Kind::variant: {
            const auto& held = as<Json_variant_descriptor>(original).held_descriptor;
            auto& slot_held = as<Json_variant_descriptor>(d).held_descriptor;
            if (held)
                refill(slot_held, *held);
            else
                slot_held.reset();
            return;
        }
        case Kind::list:
            refill_list(as<Json_list_descriptor>(d), as<Json_list_descriptor>(original));
            return;
        case Kind::object:
            if (!members_agree(as<Json_object_descriptor>(d))) break;
            refill_object(as<Json_object_descriptor>(d), as<Json_object_descriptor>(original));
            return;
        case Kind::other: break;
    }
    slot = original.clone();
}

// Refills from `original` the members that a checking read did not see.
template <class Seen>
void refill_unseen(Json_object_descriptor& object, const Json_object_descriptor& original,
                   const Seen& seen, std::size_t seen_count) {
    std::size_t count = std::min(original.member_descriptors.size(), seen_count);
    for (std::size_t i = 0; i < count; ++i)
        if (!seen[i]) refill(object.member_descriptors[i], *original.member_descriptors[i]);
}

class Tree_text_target {
public:
    struct Value {};
    // A descriptor of the tree; with `original`, one made to read as a
    // clone of `original` would (its nodes reused).
    struct Node {
        Json_descriptor* d;
        const Json_descriptor* original;
    };
    using Owned = std::unique_ptr<Json_descriptor>;
    struct Slot {
        Owned* place;
        bool variant;  // a variant's keeps a null descriptor; others what cloning one gives
        bool reuse;    // a node of the right class there is read into
    };
    static constexpr bool schema_grows = true;

    explicit Tree_text_target(Read_context& context) : context_(context) {}

    static const Json_descriptor& schema(Node node) { return *node.d; }
    static bool learns(Node node) {
        const Json_descriptor& schema = node.original ? *node.original : *node.d;
        return as<Json_object_descriptor>(schema).member_descriptors.empty();
    }
    static const Json_object_descriptor& object_schema(Node node) {
        return as<Json_object_descriptor>(*node.d);
    }
    static bool allows_null_items(Node node) { return as<Json_list_descriptor>(*node.d).allow_null_values; }
    static const Json_descriptor* item_template(Node node) {
        return as<Json_list_descriptor>(*node.d).item_descriptor.get();
    }
    static Slot held(Node node) {
        return {&as<Json_variant_descriptor>(*node.d).held_descriptor, true, false};
    }

    // Inlined into each call, where the kind is known.
    __attribute__((always_inline)) static Node place(Slot slot, Value_kind kind) {
        Owned& at = *slot.place;
        switch (kind) {
            case Value_kind::null:
                if (slot.variant) return {&velkin::detail::place<Json_null_descriptor>(at, slot.reuse), nullptr};
                return {&velkin::detail::place<Json_descriptor>(at, slot.reuse), nullptr};
            case Value_kind::boolean: return {&velkin::detail::place<Json_bool_descriptor>(at, slot.reuse), nullptr};
            case Value_kind::integer: return {&velkin::detail::place<Json_int_descriptor>(at, slot.reuse), nullptr};
            case Value_kind::number: return {&velkin::detail::place<Json_float_descriptor>(at, slot.reuse), nullptr};
            case Value_kind::string: return {&velkin::detail::place<Json_string_descriptor>(at, slot.reuse), nullptr};
            case Value_kind::list: {
                auto& list = velkin::detail::place<Json_list_descriptor>(at, slot.reuse);
                if (slot.reuse) {
                    list.allow_null_values = true;
                    list.item_descriptor.reset();
                }
                return {&list, nullptr};
            }
            case Value_kind::object: break;
        }
        if (slot.reuse && is_exactly<Json_object_descriptor>(at.get())) {
            auto& object = as<Json_object_descriptor>(*at);
            if (members_agree(object) && !Object_extras::has_retired(object)) {
                object.allow_undefined_members = true;
                return {&object, nullptr};  // learns into the members it has
            }
        }
        return {&install<Json_object_descriptor>(at), nullptr};
    }

    static Value null(Node) { return {}; }
    static Value boolean(Node node, bool value) {
        as<Json_bool_descriptor>(*node.d).value = value;
        return {};
    }
    static Value integer(Node node, std::int64_t value) {
        as<Json_int_descriptor>(*node.d).value = value;
        return {};
    }
    static Value real(Node node, float value) {
        as<Json_float_descriptor>(*node.d).value = value;
        return {};
    }
    Value read_string(Node node, Reader&) {
        Read_access::read(as<Json_string_descriptor>(*node.d), context_);
        return {};
    }

    // ------------------------------------------------ learned objects

    // A learn into an object that a previous read made ends exactly as a
    // learn into an empty object (the members of the text, in its order,
    // none mandatory), but reads into the nodes and names already there;
    // members past them are gathered and appended at the end.
    struct Learned {
        Json_object_descriptor* object;
        std::size_t reusable;
        std::size_t count;
        Pending_members appended;
        // The members past those read are dropped (a failing one with
        // them); then `appended` adds those read past the old ones.
        ~Learned() { keep_members(*object, count); }
    };
    Learned begin_learned(Node node, std::size_t) {
        auto& object = as<Json_object_descriptor>(*node.d);
        const std::size_t reusable = object.member_descriptors.size();
        if (reusable) Object_extras::names_rewritten(object);
        return {&object, reusable, 0, Pending_members(context_, object)};
    }
    static void before_member(Learned&, std::string_view) {}
    static Slot member_slot(Learned& learned, Owned& owned) {
        if (learned.count < learned.reusable)
            return {&learned.object->member_descriptors[learned.count], false, true};
        return {&owned, false, false};
    }
    static void new_member(Learned& learned, std::string_view name, Owned&& owned, Value) {
        if (learned.count < learned.reusable) {
            learned.object->member_names[learned.count].assign(name.data(), name.size());
            trim_kept_room(learned.object->member_names[learned.count]);
            learned.object->mandatory_flags[learned.count] = false;
        } else {
            learned.appended.push(std::string(name), std::move(owned));
        }
        ++learned.count;
    }
    static Value end_object(Learned&) { return {}; }

    // ------------------------------------------------ checked objects

    struct Checked {
        Json_object_descriptor* object;
        // Set when the object reads as a clone of this one would: members
        // read are read as into a copy of its members, and those the text
        // leaves out are refilled from it.
        const Json_object_descriptor* refill_from;
    };
    static Checked begin_checked(Node node) {
        return {&as<Json_object_descriptor>(*node.d),
                node.original ? &as<Json_object_descriptor>(*node.original) : nullptr};
    }
    static void before_member(Checked&, std::string_view) {}
    static Slot member_slot(Checked&, Owned& owned) { return {&owned, false, false}; }
    static void new_member(Checked& checked, std::string_view name, Owned&& owned, Value) {
        Read_access::append_member(*checked.object, std::string(name), std::move(owned));
    }
    static Node member_node(Checked& checked, Node, std::size_t i, int first) {
        Owned& slot = checked.object->member_descriptors[i];
        if (checked.refill_from && i < checked.refill_from->member_descriptors.size()) {
            const Json_descriptor& original = *checked.refill_from->member_descriptors[i];
            if (first != 'n') return refilled(slot, original);
            refill(slot, original);
        }
        return {slot.get(), nullptr};
    }
    static void known_member(Checked&, Node, std::size_t, std::string_view, Value) {}
    // A null replaces a member that is not null yet, once the word has been
    // read. The replaced descriptor is retired, not destroyed, since callers
    // may still refer to it.
    static Value null_member(Checked& checked, std::size_t i) {
        Owned& member = checked.object->member_descriptors[i];
        auto replacement = std::make_unique<Json_descriptor>();
        Object_extras::retired_of(*checked.object).push_back(std::move(member));
        member = std::move(replacement);
        return {};
    }
    static void seen_all(Checked& checked, const Seen_flags& seen) {
        if (checked.refill_from)
            refill_unseen(*checked.object, *checked.refill_from, seen, seen.size());
    }
    Value end_checked(Checked& checked, const Seen_flags& seen) {
        if (context_.absent) {
            std::vector<bool> flags(seen.size());
            for (std::size_t i = 0; i < flags.size(); ++i) flags[i] = seen[i];
            context_.absent->note(*checked.object, flags);
        }
        return {};
    }

    // ------------------------------------------------ lists

    // A list read again reads its items into the items it holds, as far as
    // they go; items past them are gathered and appended at the end. The
    // list ends as a read into an empty list would leave it: the items
    // read, and after a failure those read before the failing one.
    struct List {
        Json_list_descriptor* list;
        std::size_t reusable;
        std::size_t index;
        Pending_items gathered;
        // The items past those read are dropped (a failing one with them);
        // then `gathered` appends those read past the old ones.
        ~List() { keep_items(list->items, index); }
        bool reuses() const { return index < reusable; }
        Owned& slot(Owned& owned) { return reuses() ? list->items[index] : owned; }
    };
    List begin_list(Node node, std::size_t) {
        auto& list = as<Json_list_descriptor>(*node.d);
        return {&list, list.items.size(), 0, Pending_items(context_, list.items)};
    }
    static void before_item(List&) {}
    static Value null_item(List& list, Owned& owned) {
        velkin::detail::place<Json_descriptor>(list.slot(owned), list.reuses());
        return {};
    }
    // Any variant template reads like a fresh variant: its held value is
    // replaced by every read. Such items are made directly.
    static Slot variant_item(List& list, Owned& owned) {
        auto& variant = velkin::detail::place<Json_variant_descriptor>(list.slot(owned), list.reuses());
        return {&variant.held_descriptor, true, list.reuses()};
    }
    static Node templated_item(List& list, Owned& owned, const Json_descriptor& item_template) {
        if (list.reuses()) return refilled(list.list->items[list.index], item_template);
        owned = item_template.clone();
        return {owned.get(), nullptr};
    }
    static void item(List& list, Owned&& owned, Value) {
        if (!list.reuses()) list.gathered.push(std::move(owned));
        ++list.index;
    }
    static Value end_list(List&) { return {}; }

    // In place.
    template <class Read>
    static Value foreign(Node node, Read&& read) {
        read(*node.d);
        return {};
    }

private:
    // The node to read as into `slot = original.clone()`, made of the nodes
    // `slot` holds where their classes agree: values read overwrite them,
    // and only what the text leaves out is refilled from `original`. Only
    // used inside an item that a failed read drops, so what a failure
    // leaves in `slot` is never seen.
    static Node refilled(Owned& slot, const Json_descriptor& original) {
        const Kind kind = kind_of(original);
        Json_descriptor* current = slot.get();
        if (current && kind != Kind::other && kind_of(*current) == kind) {
            if (kind == Kind::object && members_agree(as<Json_object_descriptor>(*current))) {
                auto& object = as<Json_object_descriptor>(*current);
                const auto& from = as<Json_object_descriptor>(original);
                if (from.member_descriptors.empty()) {
                    // A read into an object without members learns.
                    Object_extras::release_retired(object);
                    object.allow_undefined_members = from.allow_undefined_members;
                } else {
                    Depth_guard depth(walk_depth());
                    refill_object_shell(object, from);
                }
                return {current, &original};
            }
            if (kind == Kind::list) {
                auto& list = as<Json_list_descriptor>(*current);
                list.allow_null_values = as<Json_list_descriptor>(original).allow_null_values;
                list.item_descriptor.reset();  // a clone keeps no item template
                return {current, nullptr};     // the list ends with the items read
            }
            // Reads of the other kinds overwrite the whole value.
            if (kind != Kind::object) return {current, nullptr};
        }
        slot = original.clone();
        return {slot.get(), nullptr};
    }

    Read_context& context_;
};

}  // namespace

// Every kind's read into the tree, here in one place. A program's subclass
// of these may call them: each reads as its kind, whatever the descriptor's
// class.
void Read_access::read(Json_descriptor&, Read_context& r) { read_null(r.reader); }

void Read_access::read(Json_bool_descriptor& d, Read_context& r) { d.value = read_bool(r.reader); }

void Read_access::read(Json_int_descriptor& d, Read_context& r) { d.value = read_int(r.reader); }

void Read_access::read(Json_float_descriptor& d, Read_context& r) { d.value = read_float(r.reader); }

void Read_access::read(Json_string_descriptor& d, Read_context& r) {
    std::string scratch;
    std::string_view text = read_string_inline(r.reader, scratch);
    if (text.data() == scratch.data())
        d.value = std::move(scratch);
    else
        d.value.assign(text.data(), text.size());
    trim_kept_room(d.value);
}

void Read_access::read(Json_variant_descriptor& d, Read_context& context) {
    Tree_text_target target(context);
    with_schema_reader(context, target, [&](auto& reader) { reader.variant({&d, nullptr}); });
}

void Read_access::read(Json_object_descriptor& d, Read_context& context) {
    Tree_text_target target(context);
    with_schema_reader(context, target, [&](auto& reader) { reader.object({&d, nullptr}); });
}

void Read_access::read(Json_list_descriptor& d, Read_context& context) {
    Tree_text_target target(context);
    with_schema_reader(context, target, [&](auto& reader) { reader.list({&d, nullptr}); });
}

void Read_access::append_member(Json_object_descriptor& object, std::string name,
                                std::unique_ptr<Json_descriptor> descriptor) {
    object.append_member(std::move(name), std::move(descriptor), false);
}

}  // namespace velkin::detail
