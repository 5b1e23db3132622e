#include "support/small_stack.hpp"

#include <pthread.h>

#include <stdexcept>

namespace testsupport {

namespace {

// AddressSanitizer's red zones make every frame several times larger; the depth the code may
// reach stays the same, so the stack grows with the frames.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t SANITIZER_STACK_FACTOR = 4;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr std::size_t SANITIZER_STACK_FACTOR = 4;
#else
constexpr std::size_t SANITIZER_STACK_FACTOR = 1;
#endif
#else
constexpr std::size_t SANITIZER_STACK_FACTOR = 1;
#endif

}  // namespace

void run_on_small_stack(const std::function<void()>& body, std::size_t stack_bytes) {
  stack_bytes *= SANITIZER_STACK_FACTOR;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  auto fn = +[](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  int rc = pthread_create(&thread, &attr, fn, const_cast<std::function<void()>*>(&body));
  pthread_attr_destroy(&attr);
  if (rc != 0) throw std::runtime_error("cannot start a thread");
  pthread_join(thread, nullptr);
}

}  // namespace testsupport
