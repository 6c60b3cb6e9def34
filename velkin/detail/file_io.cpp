// Whole-file reading and writing for load and save.
#include "velkin/detail/file_io.hpp"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

namespace velkin::detail {

namespace fs = std::filesystem;

// The whole content of a readable file, or nothing.
bool read_file(const std::string& path, std::string& text) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) return false;
    std::ifstream file(path, std::ios::in);
    if (!file.good()) return false;
    std::streambuf& buffer = *file.rdbuf();
    auto size = fs::file_size(path, ec);
    if (!ec && size > 0) text.reserve(static_cast<std::size_t>(size));
    char chunk[1 << 16];
    for (;;) {
        std::streamsize n = buffer.sgetn(chunk, sizeof chunk);
        if (n <= 0) break;
        text.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
}

static bool write_whole(const std::string& path, const std::string& text) {
    std::ofstream file(path, std::ios::out);
    if (!file.good()) return false;
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    file.close();
    return !file.fail();
}

static std::string temporary_name_beside(const fs::path& target) {
    std::random_device random;
    std::uint64_t tag = (std::uint64_t{random()} << 32) ^ random();
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".tmp-%016llx", static_cast<unsigned long long>(tag));
    return target.string() + suffix;
}

// Replaces a regular file by writing a temporary file beside it and renaming
// it into place, so that a failed write never leaves a half-written file
// where a good one was. Devices and pipes are written directly.
bool write_file_replacing(const std::string& path, const std::string& text) {
    std::error_code ec;
    fs::file_status status = fs::status(path, ec);
    if (fs::exists(status) && !fs::is_regular_file(status)) return write_whole(path, text);
    fs::path target = path;
    if (fs::is_symlink(fs::symlink_status(path, ec))) {
        fs::path resolved = fs::canonical(path, ec);
        if (!ec) target = resolved;
    }
    std::string temporary = temporary_name_beside(target);
    {
        std::ofstream probe(temporary, std::ios::out);
        if (!probe.good()) {
            // No room for a temporary file beside the target (a read-only
            // directory): fall back to writing the file in place.
            return write_whole(path, text);
        }
    }
    if (!write_whole(temporary, text)) {
        fs::remove(temporary, ec);
        return false;
    }
    if (fs::exists(status)) fs::permissions(temporary, status.permissions(), ec);
    fs::rename(temporary, target, ec);
    if (ec) {
        fs::remove(temporary, ec);
        return false;
    }
    return true;
}
}  // namespace velkin::detail
