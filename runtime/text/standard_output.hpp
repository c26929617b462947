#pragma once

#include <string_view>

namespace text {

// Output that never reached its file (a full disk, /dev/full) fails the run: flushes the
// standard output and, when some of it could not be written, says so on the standard error
// after `who` ("camera: could not write to standard output: No space left on device") and
// turns a successful `status` into 1. Call once, when the program is about to exit.
int finish_standard_output(std::string_view who, int status);

}  // namespace text
