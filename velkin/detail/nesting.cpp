#include "velkin/detail/nesting.hpp"

#include <stdexcept>
#include <vector>

#include "velkin/errors.hpp"

namespace velkin::detail {

namespace {
// Below this depth children are destroyed recursively, as usual.
constexpr unsigned recursive_teardown_depth = 256;

thread_local unsigned walk_depth_count = 0;
thread_local unsigned teardown_depth = 0;
thread_local std::vector<std::unique_ptr<Json_descriptor>>* teardown_queue = nullptr;
}  // namespace

void throw_too_deep() { throw std::logic_error(messages::too_deep); }

unsigned& walk_depth() { return walk_depth_count; }

Teardown::Teardown() : deep_(++teardown_depth > recursive_teardown_depth) {}

Teardown::~Teardown() {
    if (--teardown_depth != 0 || !teardown_queue) return;
    // The outermost teardown: destroy what deeper ones queued. Each of these
    // starts again at depth one and may queue more.
    std::vector<std::unique_ptr<Json_descriptor>>* queue = teardown_queue;
    ++teardown_depth;
    while (!queue->empty()) {
        std::unique_ptr<Json_descriptor> next = std::move(queue->back());
        queue->pop_back();
        next.reset();
    }
    --teardown_depth;
    teardown_queue = nullptr;
    delete queue;
}

void Teardown::release(std::unique_ptr<Json_descriptor>& child) noexcept {
    if (!child) return;
    if (deep_) {
        try {
            if (!teardown_queue) teardown_queue = new std::vector<std::unique_ptr<Json_descriptor>>;
            teardown_queue->push_back(std::move(child));
            return;
        } catch (...) {  // no memory to queue it: destroy it here after all
        }
    }
    child.reset();
}

void Teardown::release(Json_descriptors& children) noexcept {
    for (auto& child : children) release(child);
    children.clear();
}

}  // namespace velkin::detail
