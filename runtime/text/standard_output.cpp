#include "runtime/text/standard_output.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

namespace text {

int finish_standard_output(std::string_view who, int status) {
  errno = 0;
  std::cout.flush();
  const bool flushed = std::fflush(stdout) == 0;
  const int error = errno;  // set only by a write that failed here; earlier failures left no reason
  if (!flushed || std::ferror(stdout) != 0 || std::cout.fail()) {
    std::cerr << who << ": could not write to standard output"
              << (error != 0 ? std::string(": ") + std::strerror(error) : std::string()) << "\n";
    if (status == 0) status = 1;
  }
  return status;
}

}  // namespace text
