// A hook through which long loops learn that the user pressed Ctrl-C. The binding installs a hook
// that throws when the interpreter has a pending signal; engine code never sees the interpreter.
#pragma once

namespace common {

using InterruptHook = void (*)();

// Installs the hook (nullptr removes it).
void SetInterruptHook(InterruptHook hook);

// Calls the hook, which throws to abandon the run; does nothing when no hook is installed.
void PollInterrupt();

}  // namespace common
