/*
 * A poll runs the calling thread's innermost living hook, or the process-wide one when that thread
 * has none.
 */
#include "common/interrupt.h"

#include <utility>

namespace common {

namespace {
InterruptHook g_hook = nullptr;
thread_local ThreadInterruptHook* t_hook = nullptr;
thread_local std::function<void()>* t_call = nullptr;
}  // namespace

void SetInterruptHook(InterruptHook hook) { g_hook = hook; }

void PollInterrupt() {
  if (t_call != nullptr) {
    (*t_call)();
  } else if (g_hook != nullptr) {
    g_hook();
  }
}

ThreadInterruptHook::ThreadInterruptHook(std::function<void()> hook)
    : hook_(std::move(hook)), previous_(t_hook) {
  t_hook = this;
  t_call = &hook_;
}

ThreadInterruptHook::~ThreadInterruptHook() {
  // Brings back the enclosing hook, so nested objects must end in reverse order, on the thread
  // that created them.
  t_hook = previous_;
  t_call = previous_ != nullptr ? &previous_->hook_ : nullptr;
}

}  // namespace common
