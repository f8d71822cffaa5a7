// Boost.Asio for the server and the host's dial, the only two files that use it.
#pragma once

// clang-format off
// Boost 1.74's Asio uses std::exchange without including <utility> itself.
#include <utility>
#include <boost/asio.hpp>
// clang-format on
