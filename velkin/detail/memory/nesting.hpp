// Bounds on how deep the core walks a tree. Reads stop at a fixed depth, but
// a program can build deeper trees (a member added to a member, a million
// times over); writing, copying and destroying them must not exhaust the
// stack either. Nor may any walk on a thread whose stack is too small for
// that depth (a Python thread after threading.stack_size, a main thread
// under ulimit -s): each level also checks the room left on the stack.
#pragma once

#include "velkin/descriptor.hpp"

namespace velkin::detail {

// Deepest nesting of lists and objects that is read, written or copied.
inline constexpr unsigned max_nesting_depth = 1024;

// True while the calling thread's stack has room for one more level of any
// walk, and below it for the deepest call a walk makes past its last check
// (throwing the nesting error, a Python allocation).
bool stack_has_room() noexcept;

// True when a walk `depth` levels deep may enter one more list or object:
// the one test of nesting every walk makes, before it recurses.
inline bool may_nest(unsigned depth) noexcept {
    return depth < max_nesting_depth && stack_has_room();
}

// Throws std::logic_error "format error: nesting too deep".
[[noreturn]] void throw_too_deep();

// Counts one level of list or object nesting on `depth` for its lifetime.
// A level that may not be entered (see may_nest) calls `too_deep`, which
// must throw: reads report the position, writes and copies the plain error.
class Depth_guard {
public:
    template <class Too_deep>
    Depth_guard(unsigned& depth, Too_deep&& too_deep) : depth_(depth) {
        if (!may_nest(depth_)) too_deep();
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

// Destroys the children of a container. Up to a fixed depth, and while the
// stack has room, they are destroyed at once, recursively; below it they
// are queued, and the outermost teardown destroys the queue in a loop, so
// that the depth of the stack stays bounded whatever the depth of the tree.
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
