// Times the descriptor core alone, without Python, on the benchmark documents:
//   read   Json_variant_descriptor::from_json of a std::string already in memory
//          (a fresh variant each time; its destruction is included)
//   write  to_json() of the tree that read built
//   check  from_json into a Json_object_descriptor that learned the document once
// Each figure is the best of --repeat rounds of a loop calibrated to about --time
// seconds. MB/s is the document's size (the written text's size for write) per second.
//
// usage: core_bench [--repeat N] [--time SECONDS] [DATA_DIR] [FILE...]
//   DATA_DIR defaults to the bench/ folder of the build's VELKIN_DATA_DIR;
//   FILEs default to twitter.json citm_catalog.json canada.json.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "velkin/velkin.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    int repeat = 7;
    double seconds = 0.2;
#ifdef VELKIN_DATA_DIR
    std::string data_dir = VELKIN_DATA_DIR "/bench";
#else
    std::string data_dir = "../shared/data/bench";
#endif
    std::vector<std::string> files;
};

volatile std::size_t sink;  // keeps results observable

template <class F>
double loop_seconds(F&& f, long n) {
    auto start = Clock::now();
    for (long i = 0; i < n; ++i) f();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Best seconds per call: calibrate a loop to about `target` seconds, then take
// the fastest of `repeat` loops.
template <class F>
double best_seconds(F&& f, const Options& o) {
    long n = 1;
    for (;;) {
        double t = loop_seconds(f, n);
        if (t >= o.seconds * 0.5) {
            n = std::max(1L, static_cast<long>(n * o.seconds / t));
            break;
        }
        n = t < o.seconds * 0.05 ? n * 10 : std::max(n + 1, static_cast<long>(n * o.seconds / t) + 1);
    }
    double best = 1e300;
    for (int r = 0; r < o.repeat; ++r) best = std::min(best, loop_seconds(f, n) / n);
    return best;
}

std::string read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        std::exit(2);
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Options parse_options(int argc, char** argv) {
    Options o;
    bool have_dir = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--repeat" && i + 1 < argc) {
            o.repeat = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--time" && i + 1 < argc) {
            o.seconds = std::atof(argv[++i]);
        } else if (arg == "--help" || arg == "-h") {
            std::printf("usage: %s [--repeat N] [--time SECONDS] [DATA_DIR] [FILE...]\n", argv[0]);
            std::exit(0);
        } else if (!have_dir) {
            o.data_dir = arg;
            have_dir = true;
        } else {
            o.files.push_back(arg);
        }
    }
    if (o.files.empty()) o.files = {"twitter.json", "citm_catalog.json", "canada.json"};
    return o;
}

double mb_per_s(std::size_t bytes, double seconds) { return bytes / seconds / 1e6; }

}  // namespace

int main(int argc, char** argv) {
    Options o = parse_options(argc, argv);
    std::printf("velkin core alone: best of %d rounds of ~%.2f s; ms per call, MB/s\n", o.repeat, o.seconds);
    std::printf("%-18s %8s | %9s %7s | %9s %7s %8s | %9s %7s\n", "document", "KB", "read ms", "MB/s",
                "write ms", "MB/s", "out KB", "check ms", "MB/s");
    for (const std::string& name : o.files) {
        const std::string text = read_whole(o.data_dir + "/" + name);
        try {
            double read = best_seconds(
                [&] {
                    velkin::Json_variant_descriptor tree;
                    tree.from_json(text);
                    sink = sink + static_cast<std::size_t>(tree.descriptor_type());
                },
                o);

            velkin::Json_variant_descriptor tree;
            tree.from_json(text);
            std::size_t out_size = tree.to_json().size();
            double write = best_seconds([&] { sink = sink + tree.to_json().size(); }, o);

            velkin::Json_object_descriptor schema;
            schema.from_json(text);  // learns the members
            double check = best_seconds([&] { schema.from_json(text); }, o);

            std::printf("%-18s %8zu | %9.3f %7.0f | %9.3f %7.0f %8zu | %9.3f %7.0f\n", name.c_str(),
                        text.size() / 1024, read * 1e3, mb_per_s(text.size(), read), write * 1e3,
                        mb_per_s(out_size, write), out_size / 1024, check * 1e3,
                        mb_per_s(text.size(), check));
        } catch (const std::exception& e) {
            std::printf("%-18s failed: %s\n", name.c_str(), e.what());
        }
    }
    return 0;
}
