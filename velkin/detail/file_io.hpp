// Whole-file reading and writing for load and save.
#pragma once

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

}  // namespace velkin::detail
