// load and save: the path argument and the file I/O behind them.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>

#include "velkin/descriptor.hpp"
#include "velkin/detail/files/file_io.hpp"

namespace velkin_bindings {

namespace py = pybind11;

// A file path as load and save take it: any object, converted as open()
// converts it (str, bytes or os.PathLike; bytearray as bytes too). pybind11
// documents it as `str`, the usual case.
class Path_argument : public py::object {
public:
    PYBIND11_OBJECT_DEFAULT(Path_argument, py::object, any_object)

private:
    static bool any_object(PyObject*) { return true; }
};

// The file is read and written without the interpreter lock, so that a slow
// or blocking file (a pipe with no writer) stops no other Python thread; the
// descriptor is read and written only while the lock is held.
bool load_from_path(velkin::Json_descriptor& self, const Path_argument& path);
bool save_to_path(const velkin::Json_descriptor& self, const Path_argument& path);

// The path as open() keeps it in OSError.filename: os.fspath(path), with a
// bytearray as bytes.
py::object path_as_given(py::handle path);
// Opens the file at `path` for reading in chunks, without the interpreter
// lock; a failure raises the OSError open() raises (FileNotFoundError,
// IsADirectoryError, ...), ValueError for a NUL byte in the path.
std::unique_ptr<velkin::detail::Input_file> open_input_file(py::handle path);
// Reads the next chunk without the interpreter lock; OSError naming
// `filename` on failure.
std::size_t read_input_file(velkin::detail::Input_file& file, char* room, std::size_t size,
                            py::handle filename);

}  // namespace velkin_bindings

namespace pybind11::detail {
template <>
struct handle_type_name<velkin_bindings::Path_argument> {
    static constexpr auto name = const_name("str");
};
}  // namespace pybind11::detail
