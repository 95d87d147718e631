// A hook through which long loops learn that the user pressed Ctrl-C. The binding installs a hook
// that throws when the interpreter has a pending signal; engine code never sees the interpreter.
#pragma once

#include <functional>

namespace common {

using InterruptHook = void (*)();

// Installs the hook (nullptr removes it).
void SetInterruptHook(InterruptHook hook);

// Calls the hook, which throws to abandon the run; does nothing when no hook is installed. On a
// thread with its own hook (ThreadInterruptHook), calls that one instead.
void PollInterrupt();

// While it lives, the calling thread polls `hook` instead of the process's hook: the threads of a
// divided search must not touch the interpreter, and learn from the thread that waits for them
// when to stop.
class ThreadInterruptHook {
 public:
  explicit ThreadInterruptHook(std::function<void()> hook);
  ~ThreadInterruptHook();
  ThreadInterruptHook(const ThreadInterruptHook&) = delete;
  ThreadInterruptHook& operator=(const ThreadInterruptHook&) = delete;

 private:
  std::function<void()> hook_;
  ThreadInterruptHook* previous_;
};

}  // namespace common
