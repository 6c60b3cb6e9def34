/*
 * Renders the steps gathered by a failed read as one path string, built in a local buffer through
 * the same Writer that descriptors use, so odd member names come out escaped as JSON strings.
 */
#include "velkin/errors.hpp"

#include "velkin/detail/output/writer.hpp"

namespace velkin {

namespace {
// ASCII only, and no leading digit: "a1" is written .a1, but "1a" and the empty name are quoted in
// brackets.
bool is_identifier(const std::string& name) {
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    if (name.empty() || !letter(name[0])) return false;
    for (char c : name)
        if (!letter(c) && !(c >= '0' && c <= '9')) return false;
    return true;
}
}  // namespace

std::string Read_error_position::path() const {
    detail::Buffer_output out(64);
    detail::Writer w(out);
    w.put('$');
    // Steps are stored innermost first, so walking backwards starts at the root.
    for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
        if (step->is_index) {
            w.put('[');
            w.put_int(static_cast<std::int64_t>(step->index));
            w.put(']');
        } else if (is_identifier(step->name)) {
            w.put('.');
            w.put(step->name);
        } else {
            w.put('[');
            w.put_quoted(step->name);
            w.put(']');
        }
    }
    return std::string(out.data(), out.size());
}

}  // namespace velkin
