// Whole-file reading and writing for load and save.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace velkin::detail {

// Called when a signal interrupts a call that may wait for ever (opening or
// reading a pipe): returns to go on waiting, or throws to give up.
using Interruption_check = std::function<void()>;

// Throws std::invalid_argument("embedded null byte") for a path holding a
// NUL byte, which the system would silently cut off there.
void check_path(const std::string& path);

// The whole content of a readable file; false when it cannot be opened or
// read (a directory, a missing or unreadable file).
bool read_file(const std::string& path, std::string& text,
               const Interruption_check& interrupted = {});

// Puts `text` in the file at `path`, following symbolic links (a dangling
// one names the file to create); false where open(path, "w") would fail or
// the text cannot be written. An existing regular file is replaced by a new
// one written beside it, with the old one's mode and owner, so that a failed
// write leaves the old content whole. Where that cannot be done (a read-only
// directory, a file with several links) the file is rewritten in place once
// room for the new text is reserved. Devices and pipes are written as they are.
bool write_file_replacing(const std::string& path, const std::string& text,
                          const Interruption_check& interrupted = {});

// A file read a chunk at a time. Failures throw std::system_error with the
// errno of the call: a missing file ENOENT, a directory EISDIR. A FIFO is
// read as the stream it is (opening one waits for a writer).
class Input_file {
public:
    explicit Input_file(const std::string& path, const Interruption_check& interrupted = {});
    Input_file(const Input_file&) = delete;
    Input_file& operator=(const Input_file&) = delete;
    ~Input_file();

    // Up to `size` bytes into `room`; 0 at the end of the file.
    std::size_t read(char* room, std::size_t size, const Interruption_check& interrupted = {});

private:
    int fd_ = -1;
};

}  // namespace velkin::detail
