/*
 * Turns a captured exception into error text: what() for standard exceptions, otherwise "unknown
 * error".
 */
#include "async/blocking.hpp"

#include <stdexcept>

namespace async::detail {

std::string describe_exception(std::exception_ptr e) {
  try {
    // Rethrowing is the only way to reach the exception's type.
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace async::detail
