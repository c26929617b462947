#pragma once

// Points SANE at its virtual `test` backend for the rest of the process: a private
// configuration folder with dll.conf naming only `test`, and a test.conf whose scan area
// holds an A4 sheet and whose devices offer a descriptor to wait on. SANE reads the folder
// once, when the scanning service starts, so call this before the first scanner request of
// the process.

#include <dlfcn.h>
#include <sane/sane.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "runtime/test_support/scoped_env.hpp"

namespace test_support {

// SANE unloads its backends at sane_exit, before the leak checker looks; keeping the test
// backend loaded lets its own leaks be named (and suppressed) in the report. It lives in
// the "sane" folder beside libsane.
inline std::filesystem::path sane_test_backend() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&sane_init), &info) == 0 || info.dli_fname == nullptr) return {};
  return std::filesystem::path(info.dli_fname).parent_path() / "sane" / "libsane-test.so.1";
}

inline void keep_sane_test_backend_loaded() {
  if (const auto backend = sane_test_backend(); !backend.empty()) dlopen(backend.c_str(), RTLD_NOW | RTLD_NODELETE);
}

// For a program the test starts, which loads and unloads the backend itself: the backend's
// occasional lost buffer is then reported from an unknown module that no suppression can name,
// so leaks are not looked for in that program. The same code is checked for leaks in-process.
inline std::string sane_child_environment() {
  const char* asan = std::getenv("ASAN_OPTIONS");
  return "ASAN_OPTIONS=" + (asan != nullptr ? std::string(asan) + ":" : std::string()) + "detect_leaks=0 ";
}

inline void use_sane_test_backend() {
  // Kept until the process ends: SANE may read it whenever its thread starts.
  static const ScratchDir config("sane-config");
  static const bool written = [] {
    std::ofstream(config / "dll.conf") << "test\n";
    std::ofstream(config / "test.conf") << R"(number_of_devices 6
mode Gray
depth 8
resolution_min 1.0
resolution_max 1200.0
resolution_quant 1.0
resolution 50.0
test-picture "Color pattern"
select-fd true
geometry_min 0.0
geometry_max 300.0
geometry_quant 1.0
tl_x 0.0
tl_y 0.0
br_x 80.0
br_y 100.0
)";
    setenv("SANE_CONFIG_DIR", config.path().c_str(), 1);
    keep_sane_test_backend_loaded();
    return true;
  }();
  (void)written;
}

}  // namespace test_support
