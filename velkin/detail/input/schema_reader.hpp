// The reading rules, once: what a descriptor accepts from a JSON text.
//
// How a read is cut
// -----------------
// A read has three parts that vary independently:
//
//   the source  the characters of the text (Reader, reader.hpp: JSON in
//               memory or behind a std::istream) and the token rules over
//               them (read_bool, read_int, read_string_view, ...);
//   the rules   what a descriptor accepts: learning and checking reads of
//               objects, mandatory, undefined and repeated members, nulls,
//               item templates, allow_null_values, the variant's choice of
//               kind, the depth bound, and every error with its position
//               and path;
//   the target  where the schema comes from and what the accepted values
//               become (read_targets.hpp describes what a target provides).
//
// Schema_reader<Target> below holds the rules, once, over a Reader. The
// target is a template parameter, so a value passes from the rules to it
// without a virtual call. Targets:
//
//   Tree_text_target     (tree_reader.cpp)   the live descriptor tree: the
//                        schema is the tree itself, values are stored in it
//                        as they are accepted, an object learns into itself
//                        and a list read again reads into the items it has.
//                        json_parse of variants, objects and lists, so
//                        from_json, load, iter_json_lines, ...
//   Schema_target<Sink>  (read_targets.hpp)  a const descriptor as schema,
//                        never changed, so one descriptor can serve any
//                        number of reads at once; values go to a Sink.
//                        Collecting_target<Sink> is one that goes on past
//                        a violation (errors); Skipping_target (here), one
//                        that reads a value for its syntax only, to skip it.
//                        Sinks:
//
//     Discarding_sink      (here)                     builds nothing
//     Python_value_sink    (bindings/value_path.cpp)  Python values: decode
//     Utf8_checking_sink   (bindings/value_path.cpp)  nothing, but checks that
//                                                     strings and names are
//                                                     UTF-8 as decode would:
//                                                     validate
//     Json_text_sink       (schema_filler.hpp)        JSON text: encode
//
// Value_filler<Source, Target> (schema_filler.hpp) holds the same rules
// over a value of a program's own data (Python objects) instead of text,
// with the messages of a fill where they differ, for the same targets' kind:
// Tree_target (from_python) and Schema_target (encode).
//
// A sink provides
//
//   using Value, List, Object;
//   Value null(), boolean(bool), integer(std::int64_t), real(float),
//         string(std::string_view);
//   List begin_list(); void before_item(List&); void item(List&, Value);
//   Value end_list(List&);
//   Object begin_object(); void before_member(Object&, std::string_view name);
//   void member(Object&, std::string_view name, Value); Value end_object(Object&);
//   optional: void known_member(Object&, const Json_object_descriptor& schema,
//             std::size_t i, std::string_view name, Value);  // member i of
//             // a checked object, instead of member()
//   Value tree(const Json_descriptor&);  // a value read by a descriptor
//                                        // outside the core's kinds
//
// (before_item and before_member come before the value is read, for a sink
// that writes as it goes) and is told the members of an object in the order
// of the text, only those the text holds. Of a name repeated in a learned
// object every value is given; the sink keeps the first, as the tree's
// to_python does.
//
// Against a const schema the rules do what a read into a copy of the schema
// would: a member left out of the text is not given (the copy would keep
// its old value; a decoder has none), an empty object learns for this read
// only, a null in an optional member is a null for this read only, and an
// undefined member, once read, counts as a member (met again, it is
// repeated). Items read through an item template are read as into the
// template's clone(), which keeps no item templates of the lists inside it;
// Schema_node::cloned carries that down.
//
// A descriptor of a class outside the core's kinds (a program's subclass)
// reads itself through its own json_parse: in place in the tree, into a
// clone against a const schema.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "velkin/detail/input/error_path.hpp"
#include "velkin/detail/input/member_lookup.hpp"
#include "velkin/detail/input/read_context.hpp"
#include "velkin/detail/input/read_targets.hpp"
#include "velkin/detail/memory/nesting.hpp"
#include "velkin/detail/text/number_text.hpp"
#include "velkin/detail/tree/keyed_hash.hpp"
#include "velkin/detail/tree/kind_of.hpp"
#include "velkin/errors.hpp"
#include "velkin/list.hpp"
#include "velkin/object.hpp"
#include "velkin/scalars.hpp"
#include "velkin/variant.hpp"

namespace velkin::detail {

// Flags for the members of one object read, in place up to 64 members.
// Where undefined members join the schema (the live tree), their flags are
// added, set, as they join.
class Seen_flags {
public:
    explicit Seen_flags(std::size_t count) : count_(count), spilled_(count > inline_count) {
        if (spilled_) more_.assign(count, false);
    }
    bool operator[](std::size_t i) const {
        return !spilled_ ? (bits_ >> i) & 1u : static_cast<bool>(more_[i]);
    }
    void set(std::size_t i) {
        if (!spilled_)
            bits_ |= std::uint64_t(1) << i;
        else
            more_[i] = true;
    }
    void push_set() {
        if (!spilled_ && count_ == inline_count) {
            more_.resize(count_ + 1);
            for (std::size_t i = 0; i < count_; ++i) more_[i] = (bits_ >> i) & 1u;
            more_[count_] = true;
            spilled_ = true;
        } else if (!spilled_) {
            bits_ |= std::uint64_t(1) << count_;
        } else {
            more_.push_back(true);
        }
        ++count_;
    }
    std::size_t size() const { return count_; }

private:
    static constexpr std::size_t inline_count = 64;
    std::uint64_t bits_ = 0;
    std::size_t count_;
    // Whether the flags are in more_: a flag is cheaper to test than the
    // vector's emptiness.
    bool spilled_;
    std::vector<bool> more_;
};

// The names of the undefined members an object read has met, to refuse one
// met again as the tree does (there it is a member by then). Scanned while
// few; past that, a hash index keyed per process, as Member_lookup's.
class Undefined_names {
public:
    bool contains(std::string_view name) const {
        if (slots_.empty()) {
            for (const std::string& known : names_)
                if (known == name) return true;
            return false;
        }
        return slots_[slot_of(name)] >= 0;
    }
    void add(std::string_view name) {
        names_.emplace_back(name);
        if (slots_.empty()) {
            if (names_.size() > scan_limit) rebuild();
        } else if (names_.size() * 2 > slots_.size()) {
            rebuild();
        } else {
            slots_[slot_of(name)] = static_cast<std::int32_t>(names_.size() - 1);
        }
    }

private:
    static constexpr std::size_t scan_limit = 16;
    void rebuild() {
        std::size_t size = 64;
        while (size < names_.size() * 4) size *= 2;
        slots_.assign(size, -1);
        mask_ = size - 1;
        for (std::size_t i = 0; i < names_.size(); ++i)
            slots_[slot_of(names_[i])] = static_cast<std::int32_t>(i);
    }
    std::size_t slot_of(std::string_view name) const {
        std::size_t at = static_cast<std::size_t>(keyed_hash(name)) & mask_;
        while (slots_[at] >= 0 && names_[static_cast<std::size_t>(slots_[at])] != name)
            at = (at + 1) & mask_;
        return at;
    }
    std::vector<std::string> names_;
    std::vector<std::int32_t> slots_;
    std::size_t mask_ = 0;
};

// The rules of a checking read of one object, whatever the source of the
// values: which names are members, which are repeated or undefined, which
// mandatory members are null or missing. `Where` gives the position a
// failure reports.
template <class Target, class Where>
class Member_checks {
public:
    Member_checks(const Json_object_descriptor& schema, Where where)
        : schema_(schema),
          count_(schema.member_descriptors.size()),
          seen_(count_),
          lookup_(schema),
          where_(where) {}

    // The member of that name, or -1 for a name of no member, which is then
    // read as an undefined member.
    int find(std::string_view name) const {
        int found = lookup_.find(name);
        if (found >= 0) {
            if (seen_[static_cast<std::size_t>(found)]) fail_repeated(name);
            return found;
        }
        // Once read, an undefined member is a member of the tree's object:
        // met again, it is a repeated one.
        if (!Target::schema_grows && undefined_.contains(name)) fail_repeated(name);
        if (!schema_.allow_undefined_members)
            fail(messages::undefined_member(std::string(name)), name);
        return -1;
    }
    // Member i's value is null.
    void null_for(std::size_t i, std::string_view name) const {
        if (schema_.mandatory_flags[i]) fail(messages::mandatory_member(std::string(name)), name);
    }
    void read(std::size_t i) { seen_.set(i); }
    void read_undefined(std::string_view name) {
        if constexpr (Target::schema_grows) {
            lookup_.appended();
            seen_.push_set();
        } else {
            undefined_.add(name);
        }
    }
    // After the last member: the first mandatory member missing fails.
    void finish() const {
        each_missing([](Read_logic_error& error) { throw error; });
    }
    // After the last member: report(error) for every mandatory member
    // missing, in member order.
    template <class Report>
    void each_missing(Report&& report) const {
        for (std::size_t i = 0; i < count_; ++i) {
            if (!seen_[i] && schema_.mandatory_flags[i]) {
                const std::string& name = schema_.member_names[i];
                Read_logic_error error = member_error(messages::mandatory_member(name), name);
                report(error);
            }
        }
    }
    const Seen_flags& seen() const { return seen_; }

private:
    [[noreturn]] void fail_repeated(std::string_view name) const {
        fail(messages::duplicated_member + std::string(name), name);
    }
    // A failure that concerns a member as a whole.
    [[noreturn]] void fail(const std::string& message, std::string_view name) const {
        throw member_error(message, name);
    }
    Read_logic_error member_error(const std::string& message, std::string_view name) const {
        Read_logic_error error(message, where_());
        error.steps.push_back(Path_step{std::string(name), 0, false});
        return error;
    }

    const Json_object_descriptor& schema_;
    const std::size_t count_;
    Seen_flags seen_;
    Member_lookup lookup_;
    Undefined_names undefined_;
    Where where_;
};

// Builds nothing: what is left of a read is whether it succeeded.
struct Discarding_sink {
    struct Value {};
    struct List {};
    struct Object {};
    Value null() { return {}; }
    Value boolean(bool) { return {}; }
    Value integer(std::int64_t) { return {}; }
    Value real(float) { return {}; }
    Value string(std::string_view) { return {}; }
    List begin_list() { return {}; }
    void before_item(List&) {}
    void item(List&, Value) {}
    Value end_list(List&) { return {}; }
    Object begin_object() { return {}; }
    void before_member(Object&, std::string_view) {}
    void member(Object&, std::string_view, Value) {}
    Value end_object(Object&) { return {}; }
    Value tree(const Json_descriptor&) { return {}; }
};

// What a target may add to the rules, both compile-time so that the reads
// of other targets are what they were: `collects_violations` (a read that
// goes on past a violation, see Collecting_target) and `converts_numbers`
// (false for the skip of a value, see Skipping_target).
template <class Target, class = void>
struct Collects_violations : std::false_type {};
template <class Target>
struct Collects_violations<Target, std::void_t<decltype(Target::collects_violations)>>
    : std::bool_constant<Target::collects_violations> {};
template <class Target, class = void>
struct Converts_numbers : std::true_type {};
template <class Target>
struct Converts_numbers<Target, std::void_t<decltype(Target::converts_numbers)>>
    : std::bool_constant<Target::converts_numbers> {};

// Whether a target reads a string whose opening quote has been looked at
// (read_string_at_quote(Node, Reader&)) without looking again.
template <class Target, class = void>
struct Reads_at_quote : std::false_type {};
template <class Target>
struct Reads_at_quote<Target, std::void_t<decltype(&Target::read_string_at_quote)>> : std::true_type {};

// Reads a value of any kind for its syntax only: how a collecting read gets
// past a value that broke the schema. A number is scanned and not
// converted, so that one out of range in a skipped value is no error.
class Skipping_target : public Schema_target<Discarding_sink> {
public:
    static constexpr bool converts_numbers = false;
    Skipping_target() : Schema_target<Discarding_sink>(nothing_) {}

private:
    inline static Discarding_sink nothing_;  // holds no state: shared by all threads
};

template <class Target, class Source = Stream_source>
class Schema_reader {
public:
    using Value = typename Target::Value;
    using Node = typename Target::Node;
    using Slot = typename Target::Slot;
    using Owned = typename Target::Owned;

    Schema_reader(Read_context& context, Target& target)
        : context_(context), r_(context.reader), in_(context.reader), target_(target) {}

    // For a collecting target: reads one value against `node`, recording
    // each violation and skipping the value it concerns, up to the end of
    // the value or to a place the text cannot be followed past.
    void collect(Node node) {
        static_assert(collecting, "a target that collects violations");
        try {
            value_or_skip([&] { return read(node); });
        } catch (Reading_stopped&) {
        }
    }

    // One value as the descriptor at `node` reads it.
    Value read(Node node) {
        switch (kind_of(target_.schema(node))) {
            case Kind::object: return object(node);
            case Kind::list: return list(node);
            case Kind::string: return target_.read_string(node, r_);
            case Kind::integer: return target_.integer(node, read_int(r_));
            case Kind::floating: return target_.real(node, read_float(r_));
            case Kind::boolean: return target_.boolean(node, read_bool(r_));
            case Kind::variant: return variant(node);
            case Kind::plain:
            case Kind::null:
                read_null(r_);
                return target_.null(node);
            case Kind::other: break;
        }
        return foreign(node);
    }

    // The value read as an object, whatever the descriptor's class: the
    // core's own reader, which a program's subclass may call.
    Value object(Node node) {
        // Members are never removed: the first read into an object
        // without members learns, every later one checks.
        if (target_.learns(node)) return learned_object(node);
        return checked_object(node);
    }

    // The same as a variant.
    Value variant(Node node) { return any(target_.held(node)); }

    // Items through the list's item template; without one, or with a
    // variant, items of any kind. The same as a list.
    Value list(Node node) {
        if (in_.peek_after_ws() != '[') r_.fail(messages::format);
        in_.skip();
        Depth_guard depth(context_.depth, [&] { r_.fail(messages::too_deep); });
        const bool allow_null_values = target_.allows_null_items(node);
        const Json_descriptor* item_template = target_.item_template(node);
        const bool any_items =
            !item_template || kind_of(*item_template) == Kind::variant;
        auto list = target_.begin_list(node, 0);
        std::size_t index = 0;
        for (int c = in_.peek_after_ws(); c != ']'; c = in_.peek_after_ws()) {
            target_.before_item(list);
            Owned owned{};
            Value value = inside(index, [&]() -> Value {
                if (c == 'n' && allow_null_values) {
                    read_null(r_);
                    return target_.null_item(list, owned);
                }
                if (any_items) return any(target_.variant_item(list, owned));
                return read(target_.templated_item(list, owned, *item_template));
            });
            target_.item(list, std::move(owned), std::move(value));
            ++index;
            if (in_.peek_after_ws() != ',') break;
            in_.skip();
        }
        if (int c = in_.take_after_ws(); c != ']') r_.fail_taken(messages::format, c);
        return target_.end_list(list);
    }

private:
    // A value of any kind, chosen by its first character: what a variant,
    // an undefined member, a learned member and an item without a template
    // read. The target places the descriptor of the kind before the value
    // is read. Inlined into its callers: a call per value costs more than
    // the rest of reading a short scalar.
    __attribute__((always_inline)) inline Value any(Slot slot) {
        int c = in_.peek_after_ws();
        switch (c) {
            case '"': {
                Node node = target_.place(slot, Value_kind::string);
                if constexpr (Reads_at_quote<Target>::value) return target_.read_string_at_quote(node, r_);
                else return target_.read_string(node, r_);
            }
            case '[': return list(target_.place(slot, Value_kind::list));
            case '{': return learned_object(target_.place(slot, Value_kind::object));
            case 't': case 'f':
                return target_.boolean(target_.place(slot, Value_kind::boolean), read_bool(r_));
            case 'n': {
                Node node = target_.place(slot, Value_kind::null);
                read_null(r_);
                return target_.null(node);
            }
            default:
                if (c == '-' || c == '.' || is_digit(c)) {
                    if (Memory_buffer* text = in_.memory()) return number_in(*text, slot);
                    return scan_token(r_, [&](auto& t) { return number(slot, t); });
                }
                r_.fail_runtime(messages::parse_json);
        }
    }

    // A number as the variant reads it: a first character of '-', '.' or a
    // digit, then digits and dots, then an optional exponent. A dot or an
    // exponent makes it a float (kept at float precision); "-0" and the like
    // are a float too, so that the sign survives. The whole text must
    // convert. Inlined into its one caller per cursor, which keeps the
    // cursor in registers.
    template <class Cursor>
    __attribute__((always_inline)) inline Value number(Slot slot, Cursor& t) {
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
        return number_value(slot, t.finish(), is_float);
    }

    // The same over text in memory, scanned in place.
    __attribute__((always_inline)) inline Value number_in(Memory_buffer& text, Slot slot) {
        const char* start = text.next();
        bool is_float;
        Decimal decimal;
        const char* end = scan_any_number(start, text.end(), is_float, decimal);
        text.advance_to(end);
        if constexpr (Converts_numbers<Target>::value) {
            if (is_float) {
                double value;
                float real;
                if (exact_double(decimal, value) && narrow_to_float(value, real))
                    return target_.real(target_.place(slot, Value_kind::number), real);
            } else if (decimal.exact && decimal.significant_digits <= 18 &&
                       !(decimal.negative && decimal.significand == 0)) {
                const auto magnitude = static_cast<std::int64_t>(decimal.significand);
                return target_.integer(target_.place(slot, Value_kind::integer),
                                       decimal.negative ? -magnitude : magnitude);
            }
        }
        return number_value(slot, {start, static_cast<std::size_t>(end - start)}, is_float);
    }

    // The value of a number token that has been consumed.
    __attribute__((always_inline)) inline Value number_value(Slot slot, std::string_view text,
                                                             bool is_float) {
        if constexpr (!Converts_numbers<Target>::value)
            return target_.null(target_.place(slot, Value_kind::number));
        if (is_float) {
            Node node = target_.place(slot, Value_kind::number);
            double value;
            float real;
            if (!parse_double(text, value) || !narrow_to_float(value, real)) r_.fail(messages::to_double);
            return target_.real(node, real);
        }
        if (text.size() > 1 && text.front() == '-' && is_all_zeros(text.substr(1)))
            return target_.real(target_.place(slot, Value_kind::number), -0.0f);
        Node node = target_.place(slot, Value_kind::integer);
        std::int64_t integer;
        if (!parse_int64(text, integer)) r_.fail(messages::to_int);
        return target_.integer(node, integer);
    }

    Value learned_object(Node node) {
        if (in_.peek_after_ws() != '{') r_.fail(messages::expecting_open_brace);
        in_.skip();
        Depth_guard depth(context_.depth, [&] { r_.fail(messages::too_deep); });
        auto object = target_.begin_learned(node, 0);
        std::string scratch;
        for (int c; (c = in_.peek_after_ws()) != '}';) {
            std::string_view name = read_name(c, scratch);
            if (int c = in_.take_after_ws(); c != ':') r_.fail_taken(messages::field_name, c);
            target_.before_member(object, name);
            Owned owned{};
            Value value = inside(name, [&] { return any(target_.member_slot(object, owned)); });
            target_.new_member(object, name, std::move(owned), std::move(value));
            if (in_.peek_after_ws() != ',') break;
            in_.skip();
        }
        if (in_.peek_after_ws() != '}') r_.fail(messages::expecting_close_brace);
        in_.skip();
        return target_.end_object(object);
    }

    Value checked_object(Node node) {
        if (in_.peek_after_ws() != '{') r_.fail(messages::expecting_open_brace);
        in_.skip();
        Depth_guard depth(context_.depth, [&] { r_.fail(messages::too_deep); });
        Member_checks<Target, Where> checks(target_.object_schema(node), Where{r_});
        auto object = target_.begin_checked(node);
        std::string scratch;
        for (int c; (c = in_.peek_after_ws()) != '}';) {
            std::string_view name = read_name(c, scratch);
            if (int c = in_.take_after_ws(); c != ':') r_.fail_taken(messages::field_name, c);
            int first = in_.peek_after_ws();
            int found = -1;
            if (!accepted([&] {
                    found = checks.find(name);
                    if (found >= 0 && first == 'n')
                        checks.null_for(static_cast<std::size_t>(found), name);
                })) {
                if constexpr (collecting) {
                    // Refused as a whole: present all the same, and skipped.
                    if (found >= 0) checks.read(static_cast<std::size_t>(found));
                    auto in = target_.enter(name);
                    skip_from(value_start());
                }
            } else if (found >= 0) {
                target_.before_member(object, name);
                auto i = static_cast<std::size_t>(found);
                Value value = inside(name, [&] { return member(object, node, i, first); });
                checks.read(i);
                target_.known_member(object, node, i, name, std::move(value));
            } else {
                target_.before_member(object, name);
                Owned owned{};
                Value value =
                    inside(name, [&] { return any(target_.member_slot(object, owned)); });
                target_.new_member(object, name, std::move(owned), std::move(value));
                checks.read_undefined(name);
            }
            if (in_.peek_after_ws() != ',') break;
            in_.skip();
        }
        if (in_.peek_after_ws() != '}') r_.fail(messages::expecting_close_brace);
        in_.skip();
        target_.seen_all(object, checks.seen());
        if constexpr (collecting)
            checks.each_missing([&](const Read_logic_error& error) { target_.record(error); });
        else
            checks.finish();
        return target_.end_checked(object, checks.seen());
    }

    // A member's name, whose first character `c` has been looked at.
    __attribute__((always_inline)) std::string_view read_name(int c, std::string& scratch) {
        return c == '"' ? read_string_at_quote(r_, scratch) : read_string_view(r_, scratch);
    }

    // A member's value: a null makes any member null (a mandatory one was
    // refused before), once the word is read.
    template <class Object>
    Value member(Object& object, Node node, std::size_t i, int first) {
        Node member_node = target_.member_node(object, node, i, first);
        if (first == 'n' && !is_plain_null(target_.schema(member_node))) {
            read_null(r_);
            return target_.null_member(object, i);
        }
        return read(member_node);
    }

    // A descriptor of a kind outside the core reads itself.
    Value foreign(Node node) {
        return target_.foreign(node, [&](Json_descriptor& d) {
            d.json_parse(r_.stream());
            in_.stop_if_stream_failed();
        });
    }

    // Where a failure of a member as a whole is: where the read is.
    struct Where {
        const Reader& r;
        Text_position operator()() const { return r.position(); }
    };

    // A read that goes on past violations (see Collecting_target).
    static constexpr bool collecting = Collects_violations<Target>::value;

    // A member's value (`step` its name) or an item's (its index). A failure
    // gets the step on its way out; a collecting read records it where it
    // happens (with the path it keeps) and skips the value.
    template <class Step, class Read>
    Value inside(Step step, Read&& read) {
        if constexpr (collecting) {
            auto in = target_.enter(step);
            return value_or_skip(read);
        } else if constexpr (std::is_same_v<Step, std::size_t>) {
            return within_item(step, read);
        } else {
            return within_member(step, read);
        }
    }

    // Runs a check of a member as a whole. A collecting read records its
    // violation and goes on (false); any other read fails with it.
    template <class Check>
    bool accepted(Check&& check) {
        if constexpr (collecting) {
            try {
                check();
                return true;
            } catch (const Read_error_position& error) {
                target_.record(error);
                return false;
            }
        } else {
            check();
            return true;
        }
    }

    // Collecting reads only, from here on. Thrown where the text cannot be
    // followed past; ends the read.
    struct Reading_stopped {};

    // The value `read` reads, or, after a violation in it that no value
    // inside caught, nothing: the violation is recorded and the value
    // skipped.
    template <class Read>
    Value value_or_skip(Read&& read) {
        const char* start = value_start();
        try {
            return read();
        } catch (const Read_error_position& error) {
            target_.record(error);
        }
        skip_from(start);
        return Value{};
    }
    // Where the next value begins, for a skip to come back to: in the text
    // when it is in memory, else null.
    const char* value_start() {
        in_.skip_ws();
        Memory_buffer* text = in_.memory();
        return text ? text->next() : nullptr;
    }
    // After a violation (the error recorded last): skips the value that
    // begins at `start`, for its syntax only. Where it cannot be followed
    // (or gone back to) the read ends, with the skip's error if it lies
    // further on than the violation; else the violation stands for both.
    // A read against a bool or null takes words as they go on past
    // whitespace ("1 2"), further than a skip does: it goes on from where
    // the violation was, so that no error comes before an earlier one.
    void skip_from(const char* start) {
        Memory_buffer* text = in_.memory();
        if (!text || !start) throw Reading_stopped{};
        const std::size_t violation = target_.last_offset();
        text->advance_to(start);
        try {
            Skipping_target skipping;
            Schema_reader<Skipping_target, Source>(context_, skipping).variant(Schema_node{nullptr, false});
        } catch (const Read_error_position& error) {
            if (error.position.offset > violation) target_.record(error);
            throw Reading_stopped{};
        }
        if (text->next() < text->begin() + violation) text->advance_to(text->begin() + violation);
    }

    Read_context& context_;
    Reader& r_;
    Source in_;  // the hot character operations on r_'s input
    Target& target_;
};

// Runs read(schema_reader) with the Schema_reader of `target` whose source
// fits the read's input, chosen once: text in memory, or any other stream.
template <class Target, class Read>
decltype(auto) with_schema_reader(Read_context& context, Target& target, Read&& read) {
    if (context.reader.memory()) {
        Schema_reader<Target, Memory_source> reader(context, target);
        return read(reader);
    }
    Schema_reader<Target, Stream_source> reader(context, target);
    return read(reader);
}

// Reads one value from `is` against `schema` into `sink`, as a copy of
// `schema` would read it with json_parse, and returns the sink's value.
template <class Sink>
typename Sink::Value read_with_schema(const Json_descriptor& schema, std::istream& is, Sink& sink) {
    Read_scope scope(is);
    Schema_target<Sink> target(sink);
    return with_schema_reader(*scope, target, [&](auto& reader) { return reader.read(Schema_node{&schema, false}); });
}

// The same for one line of a JSON Lines text, as Line_reader reads it into
// a copy of `schema`: nothing but whitespace may follow the value.
template <class Sink>
typename Sink::Value read_line_with_schema(const Json_descriptor& schema, std::istream& is,
                                           Sink& sink) {
    Read_scope scope(is);
    Schema_target<Sink> target(sink);
    typename Sink::Value value =
        with_schema_reader(*scope, target, [&](auto& reader) { return reader.read(Schema_node{&schema, false}); });
    Reader& r = scope->reader;
    if (r.peek_after_ws() != Reader::end_of_input) r.fail(messages::text_after_value);
    return value;
}

// The same for the text at [data, data + size), as the copy's from_json.
template <class Sink>
typename Sink::Value read_with_schema(const Json_descriptor& schema, const char* data,
                                      std::size_t size, Sink& sink) {
    Memory_buffer buffer(data, size);
    std::istream is(&buffer);
    return read_with_schema(schema, is, sink);
}

// A stream over text in memory, set anew for each read, with the context of
// its reads: making a std::istream costs more than reading a short text.
// One read at a time.
class Text_stream {
public:
    Text_stream() : buffer_(nullptr, 0), stream_(&buffer_), context_(stream_) {}
    Text_stream(const Text_stream&) = delete;
    Text_stream& operator=(const Text_stream&) = delete;
    std::istream& over(std::string_view text) {
        buffer_.reset(text.data(), text.size());
        if (stream_.rdstate() != std::ios_base::goodbit) stream_.clear();
        context_.prepare();
        return stream_;
    }

private:
    Memory_buffer buffer_;
    std::istream stream_;
    Standing_context context_;
};

// Checks a text as a copy of `schema` would read it (from_json, or
// json_parse from `is`), changing nothing; throws what that read would.
void validate_json(const Json_descriptor& schema, std::string_view text);
void validate_json(const Json_descriptor& schema, std::istream& is);

// Every violation of one text against `schema`, in the order of the text,
// each as validate_json would throw it were it the first; empty when the
// text fits. After a violation the value it concerns is skipped and the
// read goes on; a place the text cannot be followed past (a syntax error,
// the depth bound) ends the list with its error. Changes nothing. The
// text must be in memory (a Memory_buffer under `is`): over another stream
// the first violation ends the list. Values go to `sink`.
template <class Sink>
std::vector<Read_error_position> json_errors(const Json_descriptor& schema, std::istream& is,
                                             Sink& sink) {
    Read_scope scope(is);
    std::vector<Read_error_position> found;
    Collecting_target<Sink> target(sink, found);
    with_schema_reader(*scope, target, [&](auto& reader) { reader.collect(Schema_node{&schema, false}); });
    return found;
}
std::vector<Read_error_position> json_errors(const Json_descriptor& schema, std::string_view text);

}  // namespace velkin::detail
