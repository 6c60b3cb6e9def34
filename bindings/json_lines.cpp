/*
 * Turns a JSON Lines source into a Python iterator that gives one value for each line. The
 * splitter pulls chunks through read_chunk, from a natively opened path or from a Python file
 * object's readinto or read, and cuts them into lines. Each line is then read into the target
 * descriptor and converted, or decoded with the target as schema. Both ways of advancing, next and
 * next_line, take the same busy flag and release the source at the end of the text. The reader
 * holds only a bare pointer to its target, so iter_json_lines also ties the descriptor's Python
 * object to it.
 */
#include "json_lines.hpp"

#include <cstring>
#include <string>

#include "common.hpp"
#include "value_path.hpp"

namespace velkin_bindings {

namespace {

constexpr std::size_t chunk_size = velkin::detail::Line_splitter::default_chunk_size;

std::string type_name(py::handle o) { return Py_TYPE(o.ptr())->tp_name; }

// Looks up __fspath__ on the type, not the instance, as os.fspath does, so an attribute set on one
// instance does not make it a path.
bool is_path(py::handle source) {
    PyObject* o = source.ptr();
    return PyUnicode_Check(o) || PyBytes_Check(o) || PyByteArray_Check(o) ||
           PyObject_HasAttrString(reinterpret_cast<PyObject*>(Py_TYPE(o)), "__fspath__");
}

// Marks the reader busy for one __next__: a file object's read may call
// back into the reader, and another thread may while a file is read
// without the lock.
class Busy {
public:
    explicit Busy(bool& flag) : flag_(flag) {
        // Throwing before the flag is set matters: the destructor of a Busy whose constructor
        // threw never runs, so a refused nested call leaves the outer call's flag set.
        if (flag_) throw py::value_error("JsonLinesReader already executing");
        flag_ = true;
    }
    ~Busy() { flag_ = false; }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

private:
    bool& flag_;
};

}  // namespace

bool is_lines_source(py::handle source) {
    return is_path(source) || py::hasattr(source, "readinto") || py::hasattr(source, "read");
}

Json_lines_reader::Json_lines_reader(velkin::Json_descriptor& target, py::handle source,
                                     bool decoding)
    : target_(&target),
      lines_([this](char* room, std::size_t size) { return read_chunk(room, size); }, chunk_size),
      decoding_(decoding) {
    // The path test comes first, so an object with both __fspath__ and read is opened by its path.
    // For a file object filename_ stays null, which errors report as None.
    if (is_path(source)) {
        filename_ = path_as_given(source);
        file_ = open_input_file(source);
    } else {
        open_python_file(source);
    }
}

void Json_lines_reader::open_python_file(py::handle file) {
    // Catches the io module's text files before anything is read; a text-like object outside that
    // hierarchy is caught later, when its read() returns a str.
    if (py::isinstance(file, py::module_::import("io").attr("TextIOBase"))) {
        throw py::type_error("a text-mode file cannot be read: open it in binary mode ('rb')");
    }
    // readinto is preferred because one bytearray then serves every chunk, where read() hands back
    // an object per call.
    if (py::hasattr(file, "readinto")) {
        readinto_ = file.attr("readinto");
        chunk_ = py::reinterpret_steal<py::object>(
            PyByteArray_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(chunk_size)));
        if (!chunk_) throw py::error_already_set();
    } else if (py::hasattr(file, "read")) {
        read_ = file.attr("read");
    } else {
        throw py::type_error(
            "iter_json_lines() takes a path (str, bytes or os.PathLike) or a binary file "
            "object, not " +
            type_name(file));
    }
}

std::size_t Json_lines_reader::read_chunk(char* room, std::size_t size) {
    if (file_) return read_input_file(*file_, room, size, filename_);
    if (readinto_) return read_from_readinto(room, size);
    return read_from_read(room, size);
}

// The splitter always offers room for a whole chunk.
std::size_t Json_lines_reader::read_from_readinto(char* room, std::size_t size) {
    py::object got = readinto_(chunk_);
    if (!PyLong_Check(got.ptr())) {
        throw py::type_error("readinto() returned " + type_name(got) + ", not int");
    }
    Py_ssize_t filled = PyByteArray_GET_SIZE(chunk_.ptr());  // readinto may have resized it
    Py_ssize_t n = PyLong_AsSsize_t(got.ptr());
    // -1 is also a value readinto could return, so only a pending Python error marks a failed
    // conversion; a plain -1 goes on to the range check.
    if (n == -1 && PyErr_Occurred()) throw py::error_already_set();
    // Bounds both ends of the copy: the bytearray's present size and the splitter's room. If
    // readinto shrinks the bytearray to 10 bytes and returns 12, the error says "outside 0..10".
    if (n < 0 || n > filled || static_cast<std::size_t>(n) > size) {
        throw py::value_error("readinto() returned " + std::to_string(n) + ", outside 0.." +
                              std::to_string(std::min<std::size_t>(filled, size)));
    }
    std::memcpy(room, PyByteArray_AS_STRING(chunk_.ptr()), static_cast<std::size_t>(n));
    return static_cast<std::size_t>(n);
}

std::size_t Json_lines_reader::read_from_read(char* room, std::size_t size) {
    std::size_t asked = std::min(size, chunk_size);
    py::object got = read_(asked);
    if (PyUnicode_Check(got.ptr())) {
        throw py::type_error("read() returned str, not bytes: open the file in binary mode ('rb')");
    }
    // Accepts whatever exports a buffer, such as bytes, bytearray or memoryview. None, which a
    // non-blocking file gives when it has no data yet, is a TypeError.
    if (!PyObject_CheckBuffer(got.ptr())) {
        throw py::type_error("read() returned " + type_name(got) + ", not bytes");
    }
    Py_buffer bytes;
    if (PyObject_GetBuffer(got.ptr(), &bytes, PyBUF_SIMPLE) != 0) throw py::error_already_set();
    std::size_t n = static_cast<std::size_t>(bytes.len);
    // Copies only what fits, and the length error waits until the buffer is released, since
    // throwing earlier would leave the object's buffer exported.
    if (n <= asked) std::memcpy(room, bytes.buf, n);
    PyBuffer_Release(&bytes);
    if (n > asked) {
        throw py::value_error("read() returned " + std::to_string(n) + " bytes, more than the " +
                              std::to_string(asked) + " asked for");
    }
    return n;
}

// Drops the references to a Python file without calling its close(), which stays the caller's
// business. filename_ is kept, so filename() still answers afterwards.
void Json_lines_reader::close() {
    file_.reset();
    readinto_ = py::object();
    read_ = py::object();
    chunk_ = py::object();
}

py::object Json_lines_reader::value_of_line(velkin::Json_descriptor& d,
                                            const velkin::detail::Text_line& line) {
    try {
        if (decoding_) return decoded_line(d, line);
        line_reader_.read(d, line);
    } catch (const velkin::Read_error_position& e) {
        // Sets the Python error, which the error_already_set below then picks up and carries
        // through the C++ frames.
        raise_read_error(e, filename_ ? filename_ : py::none());
        throw py::error_already_set();
    }
    return value_of_(d, line_reader_.absent());
}

bool Json_lines_reader::next_line(velkin::detail::Text_line& line) {
    Busy busy(reading_);
    if (lines_.next(line)) return true;
    close();
    return false;
}

py::object Json_lines_reader::next(py::handle self) {
    Busy busy(reading_);
    velkin::detail::Text_line line;
    if (!lines_.next(line)) {
        close();
        throw py::stop_iteration();
    }
    // Emptied only when the collector breaks a cycle through the reader.
    if (data_owner(self).is(self)) throw py::value_error("JsonLinesReader: its descriptor is gone");
    velkin::Json_descriptor& d = *target_;
    // Reading the chunk lies outside this try, so a UnicodeDecodeError raised by a Python file's
    // own read is not given a line number.
    try {
        return value_of_line(d, line);
    } catch (py::error_already_set& e) {
        // A line read, but with a name or a string that is not UTF-8: the
        // error to_python raises, told which line it belongs to.
        if (e.matches(PyExc_UnicodeDecodeError)) {
            py::object error = e.value();
            error.attr("line") = line.number;
            error.attr("offset") = line.offset;
            error.attr("filename") = filename_ ? filename_ : py::none();
        }
        throw;
    }
}

Typed_object<Json_lines_reader> iter_json_lines(py::handle descriptor,
                                                velkin::Json_descriptor& target,
                                                py::handle source, bool decoding) {
    py::object reader = py::cast(std::make_unique<Json_lines_reader>(target, source, decoding));
    // `descriptor` must be the Python object that holds `target`: this reference is what keeps the
    // reader's pointer valid.
    keep_alive(reader, descriptor);
    return {reader};
}

void register_json_lines_reader(py::module_& m) {
    auto cls = py::class_<Json_lines_reader>(m, "JsonLinesReader", without_constructor());
    cls
        .def("__iter__",
             [](Receiver<Json_lines_reader> self) {
                 return Typed_object<Json_lines_reader>{
                     py::reinterpret_borrow<py::object>(self.object)};
             })
        .def("__next__", [](Receiver<Json_lines_reader> self) {
            // The Python object goes along with the C++ one because next looks up the owner
            // through it.
            return Any_object{self.value.next(self.object)};
        });
    add_direct_iternext(cls);
}

}  // namespace velkin_bindings
