// Bounds on how deep the core walks a tree. Reads stop at a fixed depth, but
// a program can build deeper trees (a member added to a member, a million
// times over); writing, copying and destroying them must not exhaust the
// stack either. Internal: not part of the API.
#pragma once

#include "velkin/descriptor.hpp"

namespace velkin::detail {

// Deepest nesting of lists and objects that is read, written or copied.
inline constexpr unsigned max_nesting_depth = 1024;

// Counts one level of list or object nesting while a tree is written or
// copied; one level beyond the limit throws std::logic_error
// "format error: nesting too deep".
class Walk_depth {
public:
    Walk_depth();
    ~Walk_depth();
    Walk_depth(const Walk_depth&) = delete;
    Walk_depth& operator=(const Walk_depth&) = delete;
};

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
