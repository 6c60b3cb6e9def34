// Building a descriptor tree from a JSON Schema. The schema text is read
// into a variant by the library's own reader, then walked: each schema is
// first read for what it says (anything, nothing, anything but null, or a
// kind with or without null), then the place where it stands (the root, a
// member, list items) decides the descriptor, since a member and an item
// treat null before their descriptor sees it.
#include <algorithm>
#include <cstdint>
#include <istream>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velkin/detail/input/buffers.hpp"
#include "velkin/detail/input/read_context.hpp"
#include "velkin/detail/memory/nesting.hpp"
#include "velkin/errors.hpp"
#include "velkin/json_schema.hpp"
#include "velkin/list.hpp"
#include "velkin/object.hpp"
#include "velkin/scalars.hpp"
#include "velkin/variant.hpp"

namespace velkin {

namespace {

// A value of the schema document, as the reader built it. The items of a
// list without a template are variants that hold the value.
using Node = Json_descriptor;

// Looks through a variant to the value it holds, and through variants inside variants, so callers
// need not care whether a node came from a list. The result points into the tree of `n` and owns
// nothing.
template <class Kind>
const Kind* as(const Node& n) {
    // A variant that holds nothing gives a null pointer, the same answer as a value of another
    // kind.
    if (const auto* variant = dynamic_cast<const Json_variant_descriptor*>(&n))
        return variant->held_descriptor ? as<Kind>(*variant->held_descriptor) : nullptr;
    return dynamic_cast<const Kind*>(&n);
}
const Json_object_descriptor* as_object(const Node& n) { return as<Json_object_descriptor>(n); }
const Json_list_descriptor* as_list(const Node& n) { return as<Json_list_descriptor>(n); }
const Json_string_descriptor* as_string(const Node& n) { return as<Json_string_descriptor>(n); }
const Json_bool_descriptor* as_bool(const Node& n) { return as<Json_bool_descriptor>(n); }

// These names are dropped before their values are looked at, so {"title":5} passes.
bool is_annotation(std::string_view name) {
    return name == "title" || name == "description" || name == "$schema" || name == "$id" ||
           name == "examples" || name == "default" || name == "$comment";
}

// "$defs" is left out on purpose of this list, since it is taken at the root alone. A name added
// here must also be read somewhere: keywords_of then stops reporting it, and read_typed passes
// over a keyword that belongs to no kind.
bool is_supported_keyword(std::string_view name) {
    return name == "type" || name == "properties" || name == "required" ||
           name == "additionalProperties" || name == "items" || name == "minimum" ||
           name == "maximum" || name == "$ref" || name == "not";
}

// `none` stands for a schema that states no type, and for a keyword such as "type" that is tied to
// no kind.
enum class Kind { none, null, boolean, integer, number, string, object, array };

constexpr std::pair<std::string_view, Kind> type_names[] = {
    {"null", Kind::null},       {"boolean", Kind::boolean}, {"integer", Kind::integer},
    {"number", Kind::number},   {"string", Kind::string},   {"object", Kind::object},
    {"array", Kind::array},
};

std::optional<Kind> kind_named(std::string_view name) {
    for (const auto& [type, kind] : type_names)
        if (type == name) return kind;
    return std::nullopt;
}

// The reverse of kind_named. Kind::none has no entry in the table and gives an empty name.
std::string_view name_of(Kind kind) {
    for (const auto& [type, k] : type_names)
        if (k == kind) return type;
    return "";
}

// The kind of value a keyword applies to; without "type", it makes the
// schema one of that kind.
Kind kind_of_keyword(std::string_view name) {
    if (name == "properties" || name == "required" || name == "additionalProperties")
        return Kind::object;
    if (name == "items") return Kind::array;
    // A bound alone implies an integer rather than a number, because integer() is the one place
    // that reads bounds. Hence {"type":"number","minimum":0} is reported as unsupported.
    if (name == "minimum" || name == "maximum") return Kind::integer;
    return Kind::none;
}

// Escapes the name as a JSON Pointer token, so that a '/' inside it cannot pass for a step:
// "a/b~c" is appended as "/a~1b~0c". An empty name still adds its "/".
void append_pointer_step(std::string& pointer, std::string_view name) {
    pointer += '/';
    for (char c : name) {
        if (c == '~') pointer += "~0";
        else if (c == '/') pointer += "~1";
        else pointer += c;
    }
}

// The value 0 to 15, or -1 for a character that is no hex digit.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The NAME of a reference "#/$defs/NAME": the URI fragment's %XX escapes
// and then the JSON Pointer's ~0 and ~1 undone. Nothing for any other
// reference, or one deeper into a definition.
std::optional<std::string> definition_name(std::string_view ref) {
    constexpr std::string_view prefix = "#/$defs/";
    if (ref.substr(0, prefix.size()) != prefix) return std::nullopt;
    // The %XX escapes have to be undone in full before the ~ escapes, since an escape may spell
    // the tilde: "%7E1" becomes "~1" here and "/" in the second pass.
    std::string decoded;
    for (std::size_t i = prefix.size(); i < ref.size(); ++i) {
        if (ref[i] != '%') {
            decoded += ref[i];
            continue;
        }
        // Both digits must lie within the text, so "%4" at the end is refused.
        if (i + 2 >= ref.size() || hex_digit(ref[i + 1]) < 0 || hex_digit(ref[i + 2]) < 0)
            return std::nullopt;
        // For "%7E" this is 7 * 16 + 14 = 126, the code of '~'. A UTF-8 character written as
        // several escapes is put together byte by byte.
        decoded += static_cast<char>(hex_digit(ref[i + 1]) * 16 + hex_digit(ref[i + 2]));
        i += 2;
    }
    std::string name;
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        // A slash in the decoded text, even one spelled %2F, separates steps and so leads deeper
        // into a definition. A slash that belongs to the name has to be written ~1.
        if (decoded[i] == '/') return std::nullopt;
        if (decoded[i] != '~') {
            name += decoded[i];
            continue;
        }
        if (i + 1 == decoded.size() || (decoded[i + 1] != '0' && decoded[i + 1] != '1'))
            return std::nullopt;
        // The increment also consumes the digit after the tilde, so "~01" gives "~1" and is not
        // unescaped twice.
        name += decoded[++i] == '0' ? '~' : '/';
    }
    return name;
}

// The assertion keywords of one schema object, in its order.
struct Keywords {
    // The names are views into the schema document and the values point into it, so a Keywords
    // must not outlive the document.
    std::vector<std::pair<std::string_view, const Node*>> present;

    // Null when the keyword is absent. The first match is the only one, as keywords_of refuses
    // repeated names beforehand.
    const Node* get(std::string_view name) const {
        for (const auto& [keyword, value] : present)
            if (keyword == name) return value;
        return nullptr;
    }
    // Erasing moves the later entries, so this must not be called while iterating over `present`
    // itself.
    void drop(std::string_view name) {
        present.erase(std::remove_if(present.begin(), present.end(),
                                     [&](const auto& k) { return k.first == name; }),
                      present.end());
    }
};

// What one schema says, before the place where it stands decides the
// descriptor.
struct Meaning {
    // The form has to be checked first: `descriptor` is set for `typed` alone and is null for the
    // other three.
    enum class Form { anything, nothing, anything_but_null, typed };
    Form form = Form::anything;
    std::unique_ptr<Json_descriptor> descriptor;  // typed only
    bool takes_null = false;                      // typed: "null" is among the types
    std::string not_pointer;                      // anything_but_null: where its "not" is
};

// takes_null stays false here although null is accepted, because it counts for the typed form
// only.
Meaning anything() { return {}; }
Meaning nothing() { return {Meaning::Form::nothing, nullptr, false, {}}; }

// Past this many descriptors and "$ref"s followed the schema is refused:
// "$ref"s to the same definitions, each read again where it is referred to,
// could otherwise take time and build a tree exponentially larger than the
// text.
constexpr std::size_t max_steps = std::size_t{1} << 20;

// Walks the document recursively, with pointer_ naming the place being read so that an error can
// report it. The read_ methods turn a node into a Meaning; as_member, at_root and list turn that
// into a descriptor for the place. An Importer serves one import: steps_ only grows.
class Importer {
public:
    Importer(const Node& root, bool ignore_unsupported)
        : root_(root), ignore_unsupported_(ignore_unsupported) {}

    std::unique_ptr<Json_descriptor> import_root() {
        // The definitions must be known before the walk starts, since a "$ref" looks them up. A
        // boolean root has none.
        if (const auto* schema = as_object(root_)) find_definitions(*schema);
        return at_root(read_schema(root_, false));
    }

private:
    // One step deeper in the schema for the lifetime of the object.
    class At {
    public:
        // Remembering the length is enough to undo the step, as long as At objects end in the
        // reverse order of their creation. Scopes see to that.
        At(Importer& importer, std::string_view name)
            : pointer_(importer.pointer_), size_(pointer_.size()) {
            append_pointer_step(pointer_, name);
        }
        ~At() { pointer_.resize(size_); }
        At(const At&) = delete;
        At& operator=(const At&) = delete;

    private:
        std::string& pointer_;
        std::size_t size_;
    };

    // Somewhere else in the schema (a definition) for the lifetime of the
    // object.
    class Elsewhere {
    public:
        Elsewhere(Importer& importer, std::string pointer) : importer_(importer) {
            // After the swap the parameter holds the former place, which is kept in saved_ until
            // the destructor swaps it back.
            std::swap(importer_.pointer_, pointer);
            saved_ = std::move(pointer);
        }
        ~Elsewhere() { std::swap(importer_.pointer_, saved_); }
        Elsewhere(const Elsewhere&) = delete;
        Elsewhere& operator=(const Elsewhere&) = delete;

    private:
        Importer& importer_;
        std::string saved_;
    };

    [[noreturn]] void fail(const std::string& what) const {
        // The error takes its own copy of the pointer, because unwinding then shortens pointer_.
        // The root has an empty pointer, so the message names it in words.
        throw Json_schema_error(what + " at " + (pointer_.empty() ? "the root" : pointer_),
                                pointer_);
    }

    // Valid JSON Schema that descriptors cannot say: refused, or, when
    // ignoring, the caller leaves the keyword out.
    void unsupported(const std::string& what) const {
        // This returns when ignoring, so the code after each call must go on with a usable result,
        // as if the keyword were absent.
        if (!ignore_unsupported_) fail(what);
    }

    // The count is never lowered. If each definition refers twice to the next, the twentieth one
    // after the first is read 2^20 = 1048576 times, and the count passes the limit before the walk
    // is done.
    void count_step() {
        if (++steps_ > max_steps)
            fail("schema too large: more than " + std::to_string(max_steps) +
                 " descriptors and references");
    }

    // Descriptors of the result are to be created through this method, or the limit on steps would
    // not see them.
    template <class Descriptor>
    std::unique_ptr<Descriptor> make() {
        count_step();
        return std::make_unique<Descriptor>();
    }

    void refuse_repeated_names(const Json_object_descriptor& o) {
        // Views are sorted instead of the members, which keep their order. Equal names end up side
        // by side: "type", "items", "type" becomes "items", "type", "type". With several repeated
        // names, the first in sorted order is reported.
        std::vector<std::string_view> names(o.member_names.begin(), o.member_names.end());
        std::sort(names.begin(), names.end());
        auto repeated = std::adjacent_find(names.begin(), names.end());
        if (repeated == names.end()) return;
        At at(*this, *repeated);
        fail("repeated name \"" + std::string(*repeated) + "\"");
    }

    void find_definitions(const Json_object_descriptor& root) {
        int index = root.find_member("$defs");
        // Without "$defs" definitions_ stays null, and follow_reference treats that as having no
        // definitions.
        if (index < 0) return;
        At at(*this, "$defs");
        // Only the names are checked here. What a definition says is read when a "$ref" leads to
        // it, and again for each further "$ref".
        definitions_ = as_object(*root.member_descriptors[static_cast<std::size_t>(index)]);
        if (!definitions_) fail("\"$defs\" must be an object");
        refuse_repeated_names(*definitions_);
    }

    Keywords keywords_of(const Json_object_descriptor& schema, bool at_root) {
        refuse_repeated_names(schema);
        Keywords keywords;
        for (std::size_t i = 0; i < schema.member_names.size(); ++i) {
            const std::string& name = schema.member_names[i];
            // Below the root "$defs" is not skipped and is reported like any other unsupported
            // keyword.
            if (is_annotation(name) || (at_root && name == "$defs")) continue;
            if (is_supported_keyword(name)) {
                keywords.present.emplace_back(name, schema.member_descriptors[i].get());
            } else {
                At at(*this, name);
                unsupported("unsupported keyword \"" + name + "\"");
            }
        }
        return keywords;
    }

    // `cloned` is true for everything below the "items" of a list, through members and references
    // alike, where a list cannot keep a template of its own.
    Meaning read_schema(const Node& node, bool cloned) {
        if (const auto* boolean = as_bool(node)) return boolean->value ? anything() : nothing();
        const auto* schema = as_object(node);
        if (!schema) fail("a schema must be an object or a boolean");
        // The root is recognised by its address. No "$ref" can lead back to it, since references
        // reach definitions only.
        Keywords keywords = keywords_of(*schema, &node == &root_);
        if (const Node* ref = keywords.get("$ref")) {
            for (const auto& keyword : keywords.present) {
                std::string_view name = keyword.first;
                if (name == "$ref") continue;
                At at(*this, name);
                unsupported("unsupported keyword \"" + std::string(name) + "\" beside \"$ref\"");
            }
            // When ignoring, the reference alone decides and its neighbours are left out.
            return follow_reference(*ref, cloned);
        }
        if (const Node* negated = keywords.get("not")) {
            // Annotations are already filtered out, so a "not" with just a "title" beside it still
            // counts as alone.
            if (keywords.present.size() == 1) return read_not(*negated);
            At at(*this, "not");
            unsupported("unsupported \"not\" beside other keywords");
            keywords.drop("not");
        }
        return read_typed(keywords, cloned);
    }

    Meaning follow_reference(const Node& ref, bool cloned) {
        At at(*this, "$ref");
        const auto* text = as_string(ref);
        if (!text) fail("\"$ref\" must be a string");
        std::optional<std::string> name = definition_name(text->value);
        if (!name) {
            unsupported("unsupported \"$ref\" \"" + text->value + "\": only \"#/$defs/NAME\"");
            return anything();
        }
        int index = definitions_ ? definitions_->find_member(*name) : -1;
        // A reference to a missing definition is an error in the schema and fails even when
        // ignoring, unlike one of an unsupported shape, which then means anything.
        if (index < 0) fail("\"$ref\" \"" + text->value + "\" to no definition in \"$defs\"");
        // following_ holds the definitions on the current path, not those read before. Two members
        // may both refer to A, but a "$ref" to A inside A would never end.
        if (following_.count(*name)) {
            unsupported("unsupported recursive \"$ref\" \"" + text->value + "\"");
            return anything();
        }
        count_step();
        // Chained references recurse without opening a list or an object, so nesting_ does not
        // limit them and they need a depth of their own.
        detail::Depth_guard depth(reference_depth_, [&] { fail("\"$ref\" chain too long"); });
        // Iterators of a std::set survive other insertions and erasures, so this one is still
        // valid after the nested reads.
        auto followed = following_.insert(*name).first;
        std::string pointer = "/$defs";
        append_pointer_step(pointer, *name);
        // This must be created after `at` and so be destroyed before it: the former text has to be
        // back in pointer_ when `at` cuts off its "$ref" step.
        Elsewhere in_definition(*this, std::move(pointer));
        Meaning meaning =
            read_schema(*definitions_->member_descriptors[static_cast<std::size_t>(index)], cloned);
        following_.erase(followed);
        return meaning;
    }

    // "not" alone: {} or true accepts nothing, false anything, and
    // {"type":"null"} anything but null.
    Meaning read_not(const Node& negated) {
        At at(*this, "not");
        if (const auto* boolean = as_bool(negated)) return boolean->value ? nothing() : anything();
        const auto* schema = as_object(negated);
        if (!schema) fail("a schema must be an object or a boolean");
        // Indices of the members that are not annotations, so {"description":"x","type":"null"} is
        // still taken as {"type":"null"}.
        std::vector<std::size_t> assertions;
        for (std::size_t i = 0; i < schema->member_names.size(); ++i)
            if (!is_annotation(schema->member_names[i])) assertions.push_back(i);
        if (assertions.empty()) return nothing();
        if (assertions.size() == 1 && schema->member_names[assertions[0]] == "type" &&
            names_only_null(*schema->member_descriptors[assertions[0]])) {
            // Whether this can be expressed depends on the place, which is decided later, when
            // pointer_ has moved on. The pointer is kept for that report.
            return {Meaning::Form::anything_but_null, nullptr, false, pointer_};
        }
        unsupported("unsupported \"not\": only {} and {\"type\":\"null\"}");
        return anything();
    }

    // Takes both spellings, "null" and ["null"]. The size is checked before the first item is
    // touched.
    static bool names_only_null(const Node& type) {
        if (const auto* name = as_string(type)) return name->value == "null";
        const auto* names = as_list(type);
        if (!names || names->items.size() != 1) return false;
        const auto* name = as_string(*names->items[0]);
        return name && name->value == "null";
    }

    // The defaults describe a schema without "type". Null is then among the accepted values, so a
    // kind inferred from a keyword takes null as well.
    struct Types {
        Kind kind = Kind::none;
        bool takes_null = true;
    };

    // "type" as a kind and whether null is among the types; no kind when
    // "type" is absent or left out.
    Types read_types(const Node& type) {
        At at(*this, "type");
        std::vector<Kind> kinds;
        if (const auto* name = as_string(type)) {
            kinds.push_back(known_kind(name->value));
        } else if (const auto* names = as_list(type); names && !names->items.empty()) {
            for (std::size_t i = 0; i < names->items.size(); ++i) {
                // Adds the index to the place, as in "/type/1" for the second name.
                At at_name(*this, std::to_string(i));
                const auto* item = as_string(*names->items[i]);
                if (!item) fail("a type name must be a string");
                Kind kind = known_kind(item->value);
                if (std::find(kinds.begin(), kinds.end(), kind) != kinds.end())
                    fail("repeated type \"" + item->value + "\"");
                kinds.push_back(kind);
            }
        } else {
            fail("\"type\" must be a type name or a non-empty array of them");
        }
        Types types;
        // Null has to be looked for before it is erased. ["string","null"] leaves the one kind
        // string with takes_null set, and ["null"] leaves no kind, which becomes Kind::null below.
        types.takes_null = std::find(kinds.begin(), kinds.end(), Kind::null) != kinds.end();
        kinds.erase(std::remove(kinds.begin(), kinds.end(), Kind::null), kinds.end());
        // Even ["integer","number"] ends here, although every integer is a number.
        if (kinds.size() > 1) {
            unsupported("unsupported \"type\": more than one type besides \"null\"");
            return {};
        }
        types.kind = kinds.empty() ? Kind::null : kinds[0];
        return types;
    }

    Kind known_kind(const std::string& name) {
        std::optional<Kind> kind = kind_named(name);
        // Not a matter of support: no such type exists in JSON Schema, so this fails even when
        // ignoring.
        if (!kind) fail("unknown type \"" + name + "\"");
        return *kind;
    }

    Meaning read_typed(Keywords& keywords, bool cloned) {
        Types types;
        if (const Node* type = keywords.get("type")) types = read_types(*type);
        // Without a type, the first keyword of a kind makes the schema one
        // of that kind: it then accepts less than the schema does.
        for (const auto& keyword : keywords.present)
            if (types.kind == Kind::none) types.kind = kind_of_keyword(keyword.first);
        // Iterates over a copy because drop() erases from `present`. In {"items":{},"required":[]}
        // the first keyword makes the kind array, and "required" is then the one reported and
        // dropped.
        for (const auto& keyword : std::vector(keywords.present)) {
            std::string_view name = keyword.first;
            Kind kind = kind_of_keyword(name);
            // A keyword without a kind is "type" itself by now: "$ref" and "not" were dealt with
            // in read_schema.
            if (kind == Kind::none || kind == types.kind) continue;
            At at(*this, name);
            unsupported("unsupported keyword \"" + std::string(name) + "\" for type \"" +
                        std::string(name_of(types.kind)) + "\"");
            keywords.drop(name);
        }
        Meaning meaning{Meaning::Form::typed, nullptr, types.takes_null, {}};
        switch (types.kind) {
            // Neither a type nor a keyword that implies one, as in {} or a schema of annotations
            // only.
            case Kind::none: return anything();
            case Kind::null: meaning.descriptor = make<Json_null_descriptor>(); break;
            case Kind::boolean: meaning.descriptor = make<Json_bool_descriptor>(); break;
            case Kind::integer: meaning.descriptor = integer(keywords); break;
            case Kind::number: meaning.descriptor = make<Json_float_descriptor>(); break;
            case Kind::string: meaning.descriptor = make<Json_string_descriptor>(); break;
            case Kind::object: meaning.descriptor = object(keywords, cloned); break;
            case Kind::array: meaning.descriptor = list(keywords, cloned); break;
        }
        return meaning;
    }

    // An int descriptor reads 64-bit integers: the bounds of that range are
    // all it can say.
    std::unique_ptr<Json_descriptor> integer(const Keywords& keywords) {
        check_bound(keywords, "minimum", std::numeric_limits<std::int64_t>::min());
        check_bound(keywords, "maximum", std::numeric_limits<std::int64_t>::max());
        return make<Json_int_descriptor>();
    }

    // Accepts a bound that equals the limit of the range, such as a "maximum" of
    // 9223372036854775807, since it takes nothing away. Any other number is unsupported, and a
    // value that is no number fails even when ignoring.
    void check_bound(const Keywords& keywords, std::string_view name, std::int64_t bound) {
        const Node* value = keywords.get(name);
        if (!value) return;
        At at(*this, name);
        const auto* number = as<Json_int_descriptor>(*value);
        if (number && number->value == bound) return;
        if (!number && !as<Json_float_descriptor>(*value))
            fail("\"" + std::string(name) + "\" must be a number");
        unsupported("unsupported \"" + std::string(name) + "\": only the 64-bit bound " +
                    std::to_string(bound));
    }

    // Shared by object() and list(), which count in the same nesting_, so an object in a list in
    // an object is three deep.
    auto nesting_too_deep() {
        return [this] { fail("schema nested more than 1024 lists and objects deep"); };
    }

    std::unique_ptr<Json_descriptor> object(const Keywords& keywords, bool cloned) {
        detail::Depth_guard depth(nesting_, nesting_too_deep());
        auto o = make<Json_object_descriptor>();
        // The required names are read before the properties because each member needs its
        // mandatory flag when it is appended.
        std::vector<std::string> required = required_names(keywords.get("required"));
        // The set holds views into the strings of `required`, which must therefore stay unchanged
        // while the set is in use.
        const std::set<std::string_view> mandatory_names(required.begin(), required.end());
        bool closed = is_closed(keywords.get("additionalProperties"));
        if (const Node* properties = keywords.get("properties")) {
            At at(*this, "properties");
            const auto* members = as_object(*properties);
            if (!members) fail("\"properties\" must be an object");
            refuse_repeated_names(*members);
            for (std::size_t i = 0; i < members->member_names.size(); ++i) {
                const std::string& name = members->member_names[i];
                At at_member(*this, name);
                bool mandatory = mandatory_names.count(name) > 0;
                Meaning meaning = read_schema(*members->member_descriptors[i], cloned);
                append(*o, name, as_member(std::move(meaning)), mandatory);
            }
        }
        // A required name without a schema may hold anything, but null as it
        // is required; nothing when no other names are allowed.
        for (const std::string& name : required) {
            // With properties "a" and required ["a","b"], only "b" is added here, after the
            // members that have a schema.
            if (o->find_member(name) >= 0) continue;
            std::unique_ptr<Json_descriptor> member;
            if (closed) member = make<Json_null_descriptor>();
            else member = make<Json_variant_descriptor>();
            append(*o, name, std::move(member), true);
        }
        // Required names count as members by now, so a closed object with "required":["a"] and no
        // "properties" does not end here. When ignoring, the object becomes an open one.
        if (closed && o->member_names.empty()) {
            At at(*this, "additionalProperties");
            unsupported("unsupported \"additionalProperties\": false for an object without properties");
            closed = false;
        }
        o->allow_undefined_members = !closed;
        return o;
    }

    static void append(Json_object_descriptor& o, const std::string& name,
                       std::unique_ptr<Json_descriptor> member, bool mandatory) {
        // The three vectors run in parallel: index i is one member in all of them, so they must
        // grow together. Repeated names are not checked, and never_object relies on that.
        o.member_names.push_back(name);
        o.member_descriptors.push_back(std::move(member));
        o.mandatory_flags.push_back(mandatory);
    }

    std::vector<std::string> required_names(const Node* value) {
        std::vector<std::string> names;
        if (!value) return names;
        At at(*this, "required");
        const auto* list = as_list(*value);
        if (!list) fail("\"required\" must be an array of strings");
        // The views refer to the strings of the document and not to those in `names`, which move
        // when that vector grows.
        std::set<std::string_view> seen;
        for (const auto& item : list->items) {
            const auto* name = as_string(*item);
            if (!name) fail("\"required\" must be an array of strings");
            // Repeats are tolerated and the first position counts: ["a","b","a"] gives "a", "b".
            if (seen.insert(name->value).second) names.push_back(name->value);
        }
        return names;
    }

    // Whether names other than the listed ones are refused. An absent keyword means they are
    // allowed, and so does a schema object once it is ignored.
    bool is_closed(const Node* value) {
        if (!value) return false;
        At at(*this, "additionalProperties");
        if (const auto* boolean = as_bool(*value)) return !boolean->value;
        if (!as_object(*value)) fail("a schema must be an object or a boolean");
        unsupported("unsupported \"additionalProperties\": only true or false");
        return false;
    }

    std::unique_ptr<Json_descriptor> list(const Keywords& keywords, bool cloned) {
        detail::Depth_guard depth(nesting_, nesting_too_deep());
        auto l = make<Json_list_descriptor>();
        const Node* items = keywords.get("items");
        // Without a template the list reads any items, which is also what "items" as true or {}
        // comes to below.
        if (!items) return l;
        At at(*this, "items");
        // Every item is read through a copy of the template, and a copied
        // list has no template: below one, lists read any items.
        Meaning meaning = read_schema(*items, true);
        // The items were read even though the outcome is dropped here, so errors inside them are
        // still reported. In {"items":{"items":{"type":"string"}}} the inner list ends here, and
        // when ignoring it reads any items.
        if (cloned) {
            if (meaning.form != Meaning::Form::anything)
                unsupported("unsupported \"items\": a list inside list items reads any items");
            return l;
        }
        switch (meaning.form) {
            case Meaning::Form::anything: break;
            case Meaning::Form::nothing:
                // The template accepts no item and null is refused separately, which leaves the
                // empty list as the only one that fits.
                l->item_descriptor = never_object();
                l->allow_null_values = false;
                break;
            case Meaning::Form::anything_but_null: refuse_anything_but_null(meaning); break;
            case Meaning::Form::typed:
                l->item_descriptor = std::move(meaning.descriptor);
                // Here the list decides about null, so the flag has to be carried over; the
                // descriptor alone would lose it.
                l->allow_null_values = meaning.takes_null;
                break;
        }
        return l;
    }

    // A member's null is taken or refused by the object before the member's
    // descriptor sees it: mandatory members refuse it, optional ones take it.
    std::unique_ptr<Json_descriptor> as_member(Meaning meaning) {
        // takes_null is not consulted: a required member of type ["string","null"] still refuses
        // null, which is less than the schema accepts.
        switch (meaning.form) {
            case Meaning::Form::anything:
            case Meaning::Form::anything_but_null: return make<Json_variant_descriptor>();
            case Meaning::Form::nothing: return make<Json_null_descriptor>();
            case Meaning::Form::typed: break;
        }
        return std::move(meaning.descriptor);
    }

    std::unique_ptr<Json_descriptor> at_root(Meaning meaning) {
        switch (meaning.form) {
            case Meaning::Form::anything: return make<Json_variant_descriptor>();
            // The null descriptor that serves a member will not do here, as no object stands
            // around it to refuse the null it reads.
            case Meaning::Form::nothing: return never_object();
            case Meaning::Form::anything_but_null:
                refuse_anything_but_null(meaning);
                return make<Json_variant_descriptor>();
            case Meaning::Form::typed: break;
        }
        return std::move(meaning.descriptor);
    }

    void refuse_anything_but_null(const Meaning& meaning) {
        // The walk has already left the "not", which may even lie in a definition, so its saved
        // place is put back for the report.
        Elsewhere at_not(*this, meaning.not_pointer);
        unsupported("unsupported \"not\": anything but null only for a required member");
    }

    // Accepts no document: a mandatory member hidden behind an earlier one
    // of the same name is never seen by a read.
    std::unique_ptr<Json_descriptor> never_object() {
        auto o = make<Json_object_descriptor>();
        // The order of the two matters: the optional member comes first and is the one found by
        // name, so the mandatory one stays unmet even when the document has that name.
        append(*o, "", make<Json_null_descriptor>(), false);
        append(*o, "", make<Json_null_descriptor>(), true);
        return o;
    }

    // Held by reference, so the document must outlive the Importer.
    const Node& root_;
    const bool ignore_unsupported_;
    std::string pointer_;
    const Json_object_descriptor* definitions_ = nullptr;
    std::set<std::string> following_;  // the definitions being read
    // Counts the lists and objects open on the current path. It carries on through references, so
    // the limit holds for the tree that is built and not just for the text.
    unsigned nesting_ = 0;
    unsigned reference_depth_ = 0;
    std::size_t steps_ = 0;
};

// The schema document, read as one JSON value with nothing after it.
std::unique_ptr<Json_descriptor> read_document(std::string_view text) {
    // Reading into a variant lets the schema text be any JSON value. Whether it is an object or a
    // boolean is checked later by read_schema.
    Json_variant_descriptor document;
    detail::Memory_buffer buffer(text.data(), text.size());
    std::istream is(&buffer);
    detail::Read_scope scope(is);
    document.json_parse(is);
    detail::Reader& r = scope->reader;
    // The same reader is asked after the parse, so a second value as in "{} {}" is refused while
    // trailing whitespace is not.
    if (r.peek_after_ws() != detail::Reader::end_of_input) r.fail(messages::text_after_value);
    return std::move(document.held_descriptor);
}

}  // namespace

std::unique_ptr<Json_descriptor> from_json_schema(std::string_view json_text,
                                                  bool ignore_unsupported) {
    std::unique_ptr<Json_descriptor> document = read_document(json_text);
    // The variant may have held nothing. A plain descriptor matches none of the kinds looked for,
    // so the walk reports that a schema must be an object or a boolean, and no null pointer is
    // dereferenced.
    if (!document) document = std::make_unique<Json_descriptor>();
    return Importer(*document, ignore_unsupported).import_root();
}

}  // namespace velkin
