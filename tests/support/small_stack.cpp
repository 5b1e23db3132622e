#include "support/small_stack.hpp"

#include "support/sanitizers.hpp"

#include <pthread.h>

#include <stdexcept>

namespace testsupport {

void run_on_small_stack(const std::function<void()>& body, std::size_t stack_bytes) {
  // The depth the code may reach stays the same; AddressSanitizer's frames are several times larger.
  if (UNDER_ADDRESS_SANITIZER) stack_bytes *= 4;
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
