#pragma once
// Runs work on a thread with a small stack, so that code recursing over the depth of deep
// input crashes the test instead of passing on the main thread's large stack.
#include <cstddef>
#include <functional>

namespace testsupport {

inline constexpr std::size_t SMALL_STACK_BYTES = 1024 * 1024;

// Runs `body` on a new thread with `stack_bytes` of stack and waits for it.
void run_on_small_stack(const std::function<void()>& body, std::size_t stack_bytes = SMALL_STACK_BYTES);

}  // namespace testsupport
