// Real documents: every file of the benchmark data reads into a variant, and
// what is written reads back to the same text (a fixed point).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "velkin/velkin.hpp"

namespace {

namespace fs = std::filesystem;

// The shared data beside the repository, or where VELKIN_DATA_DIR says.
fs::path bench_dir() {
    const char* configured = std::getenv("VELKIN_DATA_DIR");
    return fs::path(configured && *configured ? configured : VELKIN_DATA_DIR) / "bench";
}

std::vector<fs::path> bench_files() {
    std::vector<fs::path> files;
    std::error_code missing;
    for (const auto& entry : fs::directory_iterator(bench_dir(), missing))
        if (entry.is_regular_file() && entry.path().extension() == ".json")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(BenchData, EveryFileReachesAFixedPointAfterOneRoundTrip) {
    const std::vector<fs::path> files = bench_files();
    ASSERT_FALSE(files.empty()) << "no data in " << bench_dir();
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.string());
        velkin::Json_variant_descriptor first;
        ASSERT_TRUE(first.load(file.string()));
        EXPECT_EQ(first.descriptor_type(), velkin::Json_descriptor::object_type);
        const std::string written = first.to_json();
        EXPECT_GT(written.size(), fs::file_size(file) / 4);

        velkin::Json_variant_descriptor second;
        second.from_json(written);
        const std::string rewritten = second.to_json();
        EXPECT_TRUE(rewritten == written) << "the second write differs at byte "
                                          << std::mismatch(written.begin(), written.end(),
                                                           rewritten.begin(), rewritten.end())
                                                     .first -
                                                 written.begin();

        // The generic stream path reads the file to the same tree.
        std::ifstream in(file);
        velkin::Json_variant_descriptor streamed;
        streamed.json_parse(in);
        EXPECT_TRUE(streamed.to_json() == written) << "the stream path reads a different tree";
    }
}

}  // namespace
