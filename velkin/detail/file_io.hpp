// Whole-file reading and writing for load and save.
#pragma once

#include <string>

namespace velkin::detail {

// The whole content of a readable regular file; false when it cannot be
// opened or read.
bool read_file(const std::string& path, std::string& text);

// Puts `text` in the file at `path`; false when it cannot be written.
bool write_file_replacing(const std::string& path, const std::string& text);

}  // namespace velkin::detail
