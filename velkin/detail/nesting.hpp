// Bounds on how deep the core walks a tree. Reads stop at a fixed depth, but
// a program can build deeper trees (a member added to a member, a million
// times over); writing, copying and destroying them must not exhaust the
// stack either.
#pragma once

#include "velkin/descriptor.hpp"

namespace velkin::detail {

// Deepest nesting of lists and objects that is read, written or copied.
inline constexpr unsigned max_nesting_depth = 1024;

// Throws std::logic_error "format error: nesting too deep".
[[noreturn]] void throw_too_deep();

// Counts one level of list or object nesting on `depth` for its lifetime.
// One level beyond the limit calls `too_deep`, which must throw: reads
// report the position, writes and copies the plain error.
class Depth_guard {
public:
    template <class Too_deep>
    Depth_guard(unsigned& depth, Too_deep&& too_deep) : depth_(depth) {
        if (depth_ >= max_nesting_depth) too_deep();
        ++depth_;
    }
    explicit Depth_guard(unsigned& depth) : Depth_guard(depth, throw_too_deep) {}
    ~Depth_guard() { --depth_; }
    Depth_guard(const Depth_guard&) = delete;
    Depth_guard& operator=(const Depth_guard&) = delete;

private:
    unsigned& depth_;
};

// The depth of the tree being written or copied on this thread.
unsigned& walk_depth();

// Destroys the children of a container. Up to a fixed depth they are
// destroyed at once, recursively; below it they are queued, and the
// outermost teardown destroys the queue in a loop, so that the depth of the
// stack stays bounded whatever the depth of the tree.
class Teardown {
public:
    Teardown();
    ~Teardown();
    Teardown(const Teardown&) = delete;
    Teardown& operator=(const Teardown&) = delete;
    void release(Json_descriptors& children) noexcept;
    void release(std::unique_ptr<Json_descriptor>& child) noexcept;

private:
    bool deep_;
};

}  // namespace velkin::detail
