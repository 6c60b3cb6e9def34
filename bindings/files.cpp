#include "files.hpp"

#include <cerrno>
#include <string>
#include <system_error>

#include "velkin/detail/files/file_io.hpp"

namespace velkin_bindings {

namespace {

// The bytes of the file name, as open() makes them: a str through the file
// system encoding (a name from os.listdir with undecodable bytes comes back
// as those bytes), bytes unchanged, an os.PathLike through __fspath__.
// Anything else raises what open() raises: TypeError, UnicodeEncodeError,
// ValueError for a NUL byte.
std::string file_name(py::handle path) {
    if (PyByteArray_Check(path.ptr())) {
        return std::string(PyByteArray_AS_STRING(path.ptr()),
                           static_cast<std::size_t>(PyByteArray_GET_SIZE(path.ptr())));
    }
    PyObject* converted = nullptr;
    if (PyUnicode_FSConverter(path.ptr(), &converted) == 0) throw py::error_already_set();
    return std::string(py::reinterpret_steal<py::bytes>(converted));
}

// A signal arrived while the file I/O waits without the interpreter lock:
// run the Python handlers, so that Ctrl-C ends a load from a pipe that no
// one writes to, as it ends open().
void run_signal_handlers() {
    py::gil_scoped_acquire locked;
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

[[noreturn]] void raise_os_error(const std::system_error& e, py::handle filename) {
    errno = e.code().value();
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, filename.ptr());
    throw py::error_already_set();
}

}  // namespace

py::object path_as_given(py::handle path) {
    if (PyByteArray_Check(path.ptr())) return py::bytes(file_name(path));
    PyObject* fspath = PyOS_FSPath(path.ptr());
    if (!fspath) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(fspath);
}

std::unique_ptr<velkin::detail::Input_file> open_input_file(py::handle path) {
    const std::string name = file_name(path);
    try {
        py::gil_scoped_release unlocked;
        return std::make_unique<velkin::detail::Input_file>(name, run_signal_handlers);
    } catch (const std::system_error& e) {
        raise_os_error(e, path_as_given(path));
    }
}

std::size_t read_input_file(velkin::detail::Input_file& file, char* room, std::size_t size,
                            py::handle filename) {
    try {
        py::gil_scoped_release unlocked;
        return file.read(room, size, run_signal_handlers);
    } catch (const std::system_error& e) {
        raise_os_error(e, filename);
    }
}

bool load_from_path(velkin::Json_descriptor& self, const Path_argument& path) {
    const std::string name = file_name(path);
    std::string text;
    bool read;
    {
        py::gil_scoped_release unlocked;
        read = velkin::detail::read_file(name, text, run_signal_handlers);
    }
    if (!read) return false;
    self.from_json(text);
    return true;
}

bool save_to_path(const velkin::Json_descriptor& self, const Path_argument& path) {
    const std::string name = file_name(path);
    // The text comes first: a value that cannot be written leaves the file alone.
    const std::string text = self.to_json();
    py::gil_scoped_release unlocked;
    return velkin::detail::write_file_replacing(name, text, run_signal_handlers);
}

}  // namespace velkin_bindings
