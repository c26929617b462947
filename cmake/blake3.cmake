# BLAKE3 from the official C sources that Debian ships with the Rust crate
# (librust-blake3-dev), compiled in place: the sources never enter this repository.
#
#   camera_blake3   static library; include <blake3.h>
file(GLOB _camera_blake3_dirs LIST_DIRECTORIES true /usr/share/cargo/registry/blake3-*/c)
if(NOT _camera_blake3_dirs)
  message(FATAL_ERROR "BLAKE3 C sources not found under /usr/share/cargo/registry; run scripts/install-deps.sh")
endif()
# Several versions may be installed side by side: take the newest.
list(SORT _camera_blake3_dirs COMPARE NATURAL ORDER DESCENDING)
list(GET _camera_blake3_dirs 0 CAMERA_BLAKE3_DIR)
message(STATUS "BLAKE3 sources: ${CAMERA_BLAKE3_DIR}")

set(_camera_blake3_sources
  ${CAMERA_BLAKE3_DIR}/blake3.c
  ${CAMERA_BLAKE3_DIR}/blake3_dispatch.c
  ${CAMERA_BLAKE3_DIR}/blake3_portable.c)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  enable_language(ASM)
  list(APPEND _camera_blake3_sources
    ${CAMERA_BLAKE3_DIR}/blake3_sse2_x86-64_unix.S
    ${CAMERA_BLAKE3_DIR}/blake3_sse41_x86-64_unix.S
    ${CAMERA_BLAKE3_DIR}/blake3_avx2_x86-64_unix.S
    ${CAMERA_BLAKE3_DIR}/blake3_avx512_x86-64_unix.S)
  set(_camera_blake3_defs "")
else()
  set(_camera_blake3_defs BLAKE3_NO_SSE2 BLAKE3_NO_SSE41 BLAKE3_NO_AVX2 BLAKE3_NO_AVX512 BLAKE3_USE_NEON=0)
endif()

add_library(camera_blake3 STATIC ${_camera_blake3_sources})
target_compile_definitions(camera_blake3 PRIVATE ${_camera_blake3_defs})
target_include_directories(camera_blake3 SYSTEM PUBLIC ${CAMERA_BLAKE3_DIR})
# Third-party code: our warning set is not its contract.
target_compile_options(camera_blake3 PRIVATE -w)
