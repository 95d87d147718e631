#include "common/interrupt.h"

namespace common {

namespace {
InterruptHook g_hook = nullptr;
}

void SetInterruptHook(InterruptHook hook) { g_hook = hook; }

void PollInterrupt() {
  if (g_hook != nullptr) g_hook();
}

}  // namespace common
