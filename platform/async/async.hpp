#pragma once
// The project's async toolkit on Boost.Asio coroutines.
#include "async/blocking.hpp"
#include "async/run_bounded.hpp"
#include "async/runtime.hpp"
#include "async/sync.hpp"
