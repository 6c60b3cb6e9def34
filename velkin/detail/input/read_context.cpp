/*
 * Shares one read context among the nested reads of a stream, through a pointer in the stream's
 * pword slot. The outermost Read_scope or a Standing_context sets and clears it; scopes opened in
 * between only borrow it. The pending stacks are per thread, so reads of different streams on one
 * thread share them.
 */
#include "velkin/detail/input/read_context.hpp"

namespace velkin::detail {

namespace {
struct Pending_stacks {
    Json_descriptors items;
    std::vector<std::string> names;
};

Pending_stacks& thread_pending_stacks() {
    static thread_local Pending_stacks stacks;
    return stacks;
}

template <class Stack>
void trim(Stack& stack) {
    // Entries still there belong to a read under way on this thread. The swap frees the room,
    // which clear() would keep.
    if (stack.empty() && stack.capacity() > Read_context::kept_pending_room) Stack().swap(stack);
}

int context_slot() {
    static const int slot = std::ios_base::xalloc();
    return slot;
}
}  // namespace

Read_context::Read_context(std::istream& is)
    : reader(is),
      pending_items(thread_pending_stacks().items),
      pending_names(thread_pending_stacks().names) {}

bool Read_context::on_this_thread() const { return &pending_items == &thread_pending_stacks().items; }

Standing_context::~Standing_context() {
    if (context_) is_.pword(context_slot()) = nullptr;
}

void Standing_context::restart() {
    context_.reset();
    // Cleared before the new context is made: if that throws, the slot must not point at the
    // destroyed one.
    is_.pword(context_slot()) = nullptr;
    context_.emplace(is_);
    is_.pword(context_slot()) = &*context_;
    trim(context_->pending_items);
    trim(context_->pending_names);
}

Read_scope::Read_scope(std::istream& is) : is_(is) {
    void*& slot = is.pword(context_slot());
    if (slot) {
        context_ = static_cast<Read_context*>(slot);
    } else {
        owned_.emplace(is);
        context_ = &*owned_;
        slot = context_;
    }
}

Read_scope::~Read_scope() {
    // A borrowed context is left to its owner.
    if (!owned_) return;
    is_.pword(context_slot()) = nullptr;
    trim(owned_->pending_items);
    trim(owned_->pending_names);
    // Like std::ws, a read that ran into the end of input leaves eofbit set
    // (never where the stream would throw for it).
    if (owned_->reader.at_end() && !(is_.exceptions() & std::ios_base::eofbit))
        is_.setstate(std::ios_base::eofbit);
}

}  // namespace velkin::detail
