// The program's entry: picks the mode from the arguments and runs the command-line commands.
#pragma once

#include <iosfwd>
#include <span>
#include <string>

namespace orvane::app {

struct Streams {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
};

// Runs the program with `args` (without the program name); returns the exit status.
int Main(std::span<const std::string> args, Streams io);

}  // namespace orvane::app
