// velkin2_core.learn: one schema for a whole sample of documents. The
// documents are merged one at a time into the core's shape
// (velkin/learn.hpp); none is kept and no tree is built for one.
#include <Python.h>

#include <string>
#include <string_view>

#include "common.hpp"
#include "velkin/learn.hpp"

namespace velkin_bindings {

namespace {

// The lines of a JSON Lines text, read as iter_json_lines reads them; an
// error names the file as there.
void add_lines(velkin::Schema_learner& learner, py::handle source) {
    velkin::Json_null_descriptor unused;
    Json_lines_reader reader(unused, source);
    velkin::detail::Text_line line;
    try {
        while (reader.next_line(line))
            learner.add_json_line({line.data, line.size}, line.number, line.offset);
    } catch (const velkin::Read_error_position& e) {
        raise_read_error(e, reader.filename());
        throw py::error_already_set();
    }
}

// Each item is a document: a str or bytes is its JSON text, anything else
// a Python value.
void add_documents(velkin::Schema_learner& learner, py::handle source) {
    auto items = py::reinterpret_steal<py::object>(PyObject_GetIter(source.ptr()));
    if (!items) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
        PyErr_Clear();
        throw py::type_error(
            "learn() takes an iterable of JSON texts or values, a path or a binary file "
            "object, not " +
            std::string(Py_TYPE(source.ptr())->tp_name));
    }
    while (auto item = py::reinterpret_steal<py::object>(PyIter_Next(items.ptr()))) {
        if (Text_bytes::is_text(item)) {
            Text_bytes text(Decodable_text{item}, "learn");
            learner.add_json(text.bytes());
        } else {
            use_python_value(item, [&](const velkin::detail::Value_source& value) {
                learner.add_value(value);
            });
        }
    }
    if (PyErr_Occurred()) throw py::error_already_set();
}

std::unique_ptr<velkin::Json_descriptor> learn(py::handle source, bool strict) {
    velkin::Schema_learner learner;
    if (is_lines_source(source))
        add_lines(learner, source);
    else
        add_documents(learner, source);
    if (learner.document_count() == 0) throw py::value_error("learn(): the source holds no document");
    return learner.schema(strict);
}

}  // namespace

void register_learn(py::module_& m) {
    m.def("learn", &learn, py::arg("source"), py::kw_only(), py::arg("strict") = false,
          "A descriptor that accepts every document of ``source``: an iterable of JSON texts "
          "(``str`` or ``bytes``) or of Python values, or a JSON Lines text as "
          "``iter_json_lines`` takes it (a path or a binary file object). A member present and "
          "not null in every object at its place is mandatory, every other one optional; "
          "ints and floats together give a float, other mixes and members only ever null a "
          "variant. With ``strict``, every object refuses members it does not have.");
}

}  // namespace velkin_bindings
