// JsonLinesReader, what iter_json_lines returns. The lines come from a file
// the reader opens itself (read without the interpreter lock) or from a
// Python binary file object (read with it); each line is read into the
// descriptor, whose value is handed out as to_python gives it. The reader
// keeps the descriptor alive through its owner slot (type_slots.hpp).
#pragma once

#include <pybind11/pybind11.h>

#include <memory>

#include "python_values.hpp"
#include "velkin/descriptor.hpp"
#include "velkin/detail/files/file_io.hpp"
#include "velkin/detail/input/json_lines.hpp"

namespace velkin_bindings {

namespace py = pybind11;

// Whether `source` is what iter_json_lines reads: a path (str, bytes,
// os.PathLike) or a file object (one with readinto or read).
bool is_lines_source(py::handle source);

class Json_lines_reader {
public:
    // `decoding`: each line gives what decode gives, `target` serving as the
    // schema and left as it is; otherwise each line is read into `target`.
    Json_lines_reader(velkin::Json_descriptor& target, py::handle source, bool decoding = false);
    Json_lines_reader(const Json_lines_reader&) = delete;
    Json_lines_reader& operator=(const Json_lines_reader&) = delete;

    // The value of the next line; `self` is the reader's Python object.
    py::object next(py::handle self);
    // The next line that holds more than whitespace, for a caller that reads
    // the lines its own way; false at the end of the text (the file closed).
    bool next_line(velkin::detail::Text_line& line);
    // What a JsonReadError of a line names: the path as given, or None.
    py::object filename() const { return filename_ ? filename_ : py::none(); }

private:
    std::size_t read_chunk(char* room, std::size_t size);
    std::size_t read_from_readinto(char* room, std::size_t size);
    std::size_t read_from_read(char* room, std::size_t size);
    void open_python_file(py::handle file);
    void close();
    // The value of `line`, read into `d` or decoded against it; a read
    // error raised as JsonReadError with the file's name.
    py::object value_of_line(velkin::Json_descriptor& d, const velkin::detail::Text_line& line);

    // The C++ object of the descriptor the reader keeps alive: it stays at
    // this address as long as its Python object lives.
    velkin::Json_descriptor* target_;
    py::object filename_;  // the path as given; None for a file object
    std::unique_ptr<velkin::detail::Input_file> file_;
    py::object readinto_;  // a file object's readinto, or else its read
    py::object read_;
    py::object chunk_;  // the bytearray that readinto fills
    velkin::detail::Line_splitter lines_;
    velkin::detail::Line_reader line_reader_;
    Python_value_maker value_of_;
    bool reading_ = false;
    bool decoding_;
};

}  // namespace velkin_bindings
