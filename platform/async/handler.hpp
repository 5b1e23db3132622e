#pragma once
// A type-erased completion handler of a coroutine's asynchronous operation,
// completed later from any thread by posting it to the coroutine's executor.
#include <functional>
#include <tuple>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>

namespace async::detail {

template <class... Args>
class ErasedHandler {
 public:
  template <class Handler>
  explicit ErasedHandler(Handler&& h)
      // The pending operation counts as outstanding work, as Asio's own do.
      : executor_(boost::asio::prefer(boost::asio::any_io_executor(boost::asio::get_associated_executor(h)),
                                      boost::asio::execution::outstanding_work.tracked)),
        fn_(std::forward<Handler>(h)) {}

  // Resumes the waiting coroutine on its own executor.
  void complete(Args... args) && {
    auto ex = std::move(executor_);
    boost::asio::post(ex, [fn = std::move(fn_), tuple = std::make_tuple(std::move(args)...)]() mutable {
      std::apply([&fn](auto&&... a) { fn(std::move(a)...); }, std::move(tuple));
    });
  }

 private:
  boost::asio::any_io_executor executor_;
  std::move_only_function<void(Args...)> fn_;
};

}  // namespace async::detail
