// The one failure that ends the process with exit status 1: a text that is
// not a number, a profile that cannot be read, a write to standard output or
// to the trace file that fails. Caught once, at the top of the run.
#pragma once

#include <stdexcept>
#include <string>

namespace qzn {

class FatalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace qzn
