# Runs inside `cmake --install`, where CMAKE_INSTALL_PREFIX is the prefix being installed to.
# DESTDIR is left out of the Exec path on purpose: a staged install runs from the prefix.
if(IS_ABSOLUTE "${CAMERA_BINDIR}")
  set(bindir "${CAMERA_BINDIR}")
else()
  set(bindir "${CMAKE_INSTALL_PREFIX}/${CAMERA_BINDIR}")
endif()
if(IS_ABSOLUTE "${CAMERA_SERVICE_DIR}")
  set(service_dir "${CAMERA_SERVICE_DIR}")
else()
  set(service_dir "${CMAKE_INSTALL_PREFIX}/${CAMERA_SERVICE_DIR}")
endif()
configure_file("${CAMERA_SERVICE_TEMPLATE}" "${CAMERA_SERVICE_STAGED}" @ONLY)
file(INSTALL DESTINATION "${service_dir}" TYPE FILE FILES "${CAMERA_SERVICE_STAGED}")
