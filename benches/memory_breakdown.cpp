// Where the memory of a read tree goes: reads each benchmark document into a
// Json_variant_descriptor and walks the tree, adding up
//   nodes     descriptor nodes by class, at the pool's 16-byte size classes
//   vectors   the heap blocks of items / member vectors (malloc_usable_size
//             plus the allocator's 8-byte header), and of these the slack:
//             capacity beyond size
//   strings   heap blocks of string values and member names longer than the
//             15 bytes std::string keeps inline
// and compares the sum with what the allocators report: the node pool's
// chunks taken from the system and glibc's bytes in use (mallinfo2), and the
// growth of the resident set.
//
// Each document is measured in a child process of its own, so that no pool
// chunk or heap block freed by an earlier one is reused.
//
// usage: memory_breakdown [DATA_DIR] [FILE...]
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <typeinfo>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "velkin/detail/memory/node_pool.hpp"
#include "velkin/velkin.hpp"

namespace {

using namespace velkin;

struct Tally {
    std::map<std::string, std::pair<std::size_t, std::size_t>> nodes;  // class -> count, bytes
    std::size_t vector_bytes = 0;
    std::size_t vector_slack = 0;
    std::size_t flag_bytes = 0;
    std::size_t string_bytes = 0;
    std::size_t strings_on_heap = 0;
    std::size_t name_bytes = 0;
    std::size_t names_on_heap = 0;
};

std::size_t pool_size(std::size_t size) { return (size + 15) / 16 * 16; }
std::size_t block(const void* p) { return p ? malloc_usable_size(const_cast<void*>(p)) + 8 : 0; }

template <class T>
void add_vector(Tally& t, const std::vector<T>& v) {
    if (v.capacity() == 0) return;
    t.vector_bytes += block(v.data());
    t.vector_slack += (v.capacity() - v.size()) * sizeof(T);
}

// Heap bytes of a string that does not fit inline.
std::size_t heap_of(const std::string& s, std::size_t& count) {
    const char* inline_start = reinterpret_cast<const char*>(&s);
    if (s.data() >= inline_start && s.data() < inline_start + sizeof s) return 0;
    ++count;
    return block(s.data());
}

std::string class_name(const Json_descriptor& d) {
    if (typeid(d) == typeid(Json_variant_descriptor)) return "variant";
    if (typeid(d) == typeid(Json_object_descriptor)) return "object";
    if (typeid(d) == typeid(Json_list_descriptor)) return "list";
    if (typeid(d) == typeid(Json_string_descriptor)) return "string";
    if (typeid(d) == typeid(Json_int_descriptor)) return "int";
    if (typeid(d) == typeid(Json_float_descriptor)) return "float";
    if (typeid(d) == typeid(Json_bool_descriptor)) return "bool";
    return "null";
}

// A glibc block of `bytes`: an 8-byte header, 16-byte steps, 32 bytes at least.
std::size_t estimated_block(std::size_t bytes) { return std::max<std::size_t>(32, (bytes + 8 + 15) / 16 * 16); }

void walk(Tally& t, const Json_descriptor& d);

void walk_children(Tally& t, const Json_descriptors& children) {
    add_vector(t, children);
    for (const auto& c : children) walk(t, *c);
}

void walk(Tally& t, const Json_descriptor& d) {
    auto& entry = t.nodes[class_name(d)];
    ++entry.first;
    if (auto* v = dynamic_cast<const Json_variant_descriptor*>(&d)) {
        entry.second += pool_size(sizeof *v);
        if (v->held_descriptor) walk(t, *v->held_descriptor);
    } else if (auto* o = dynamic_cast<const Json_object_descriptor*>(&d)) {
        entry.second += pool_size(sizeof *o);
        walk_children(t, o->member_descriptors);
        add_vector(t, o->member_names);
        for (const auto& name : o->member_names) t.name_bytes += heap_of(name, t.names_on_heap);
        if (std::size_t bits = o->mandatory_flags.capacity())
            t.flag_bytes += estimated_block((bits + 63) / 64 * 8);
    } else if (auto* l = dynamic_cast<const Json_list_descriptor*>(&d)) {
        entry.second += pool_size(sizeof *l);
        walk_children(t, l->items);
    } else if (auto* s = dynamic_cast<const Json_string_descriptor*>(&d)) {
        entry.second += pool_size(sizeof *s);
        t.string_bytes += heap_of(s->value, t.strings_on_heap);
    } else if (dynamic_cast<const Json_int_descriptor*>(&d)) {
        entry.second += pool_size(sizeof(Json_int_descriptor));
    } else if (dynamic_cast<const Json_float_descriptor*>(&d)) {
        entry.second += pool_size(sizeof(Json_float_descriptor));
    } else if (dynamic_cast<const Json_bool_descriptor*>(&d)) {
        entry.second += pool_size(sizeof(Json_bool_descriptor));
    } else {
        entry.second += pool_size(sizeof(Json_descriptor));
    }
}

std::size_t rss_bytes() {
    long pages = 0, resident = 0;
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (f) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<std::size_t>(resident) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

double kib(std::size_t bytes) { return bytes / 1024.0; }

}  // namespace

int main(int argc, char** argv) {
#ifdef VELKIN_DATA_DIR
    std::string dir = argc > 1 ? argv[1] : VELKIN_DATA_DIR "/bench";
#else
    std::string dir = argc > 1 ? argv[1] : "../shared/data/bench";
#endif
    std::vector<std::string> files(argv + std::min(argc, 2), argv + argc);
    if (files.empty()) files = {"twitter.json", "citm_catalog.json", "canada.json"};
    for (const std::string& name : files) {
        std::fflush(stdout);
        if (pid_t child = fork()) {
            int status = 0;
            if (child > 0) waitpid(child, &status, 0);
            continue;
        }
        std::ifstream in(dir + "/" + name, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (text.empty()) {
            std::printf("%s: cannot read\n", name.c_str());
            continue;
        }
        std::size_t heap_before = mallinfo2().uordblks;
        std::size_t pool_before = detail::node_pool_system_bytes();
        std::size_t rss_before = rss_bytes();
        auto* tree = new Json_variant_descriptor;
        tree->from_json(text);
        std::size_t heap = mallinfo2().uordblks - heap_before;
        std::size_t pool = detail::node_pool_system_bytes() - pool_before;
        std::size_t rss = rss_bytes() - rss_before;

        Tally t;
        walk(t, *tree);
        std::size_t node_bytes = 0;
        std::printf("%s (%.0f KiB of text)\n", name.c_str(), kib(text.size()));
        for (const auto& [cls, entry] : t.nodes) {
            std::printf("  nodes %-8s %8zu  %9.1f KiB\n", cls.c_str(), entry.first, kib(entry.second));
            node_bytes += entry.second;
        }
        std::size_t walked_heap = t.vector_bytes + t.flag_bytes + t.string_bytes + t.name_bytes;
        std::printf("  nodes, all          %9.1f KiB; pool chunks taken %.1f KiB (slack %.1f KiB)\n",
                    kib(node_bytes), kib(pool), kib(pool > node_bytes ? pool - node_bytes : 0));
        std::printf("  vectors (blocks)    %9.1f KiB, of which capacity slack %.1f KiB\n",
                    kib(t.vector_bytes), kib(t.vector_slack));
        std::printf("  mandatory flags     %9.1f KiB\n", kib(t.flag_bytes));
        std::printf("  string values heap  %9.1f KiB in %zu blocks\n", kib(t.string_bytes), t.strings_on_heap);
        std::printf("  member names heap   %9.1f KiB in %zu blocks\n", kib(t.name_bytes), t.names_on_heap);
        std::printf("  heap walked         %9.1f KiB; malloc in use grew %.1f KiB (rest %.1f KiB: "
                    "read-time stacks kept by the thread)\n",
                    kib(walked_heap), kib(heap), kib(heap > walked_heap ? heap - walked_heap : 0));
        std::printf("  total               %9.1f KiB; resident set grew %.1f KiB\n", kib(pool + heap), kib(rss));
        delete tree;
        std::fflush(stdout);
        _exit(0);
    }
    return 0;
}
