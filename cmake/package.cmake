# A Debian package of the installed files (`make deb`): the program, its desktop files and the
# documents Debian asks of every package. Its run-time libraries are worked out from the
# binary by dpkg-shlibdeps; what the program runs or loads by name is listed here.
set(CAMERA_DEB_NAME zuvo-camera)
set(CAMERA_DEB_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/${CAMERA_DEB_NAME})

# Debian wants the copyright beside the package's changelog, compressed as dpkg does.
set(_camera_changelog ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
execute_process(COMMAND gzip -9nfk ${CMAKE_BINARY_DIR}/packaging/changelog RESULT_VARIABLE _camera_gzip)
if(NOT _camera_gzip EQUAL 0)
  message(FATAL_ERROR "gzip could not compress the package changelog")
endif()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${_camera_changelog} DESTINATION ${CAMERA_DEB_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${CAMERA_DEB_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Camera maintainers <maintainers@users.noreply.c-seed-4f4c7df2.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Take photos and videos, scan codes and documents")
# The summary is the package's synopsis; this is the text under it, one string (a list of
# strings would be joined with semicolons).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Camera shows a live view from a webcam and saves photos and short clips into\n\
the pictures folder. It reads QR codes and barcodes from the live view or from\n\
an image, and turns pages from a document scanner into searchable PDF files.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Text recognition runs tesseract with these languages; the viewfinder builds its pipeline from
# the v4l2src, videoconvert and appsink elements, which GStreamer loads by name.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "tesseract-ocr, tesseract-ocr-eng, tesseract-ocr-deu, tesseract-ocr-fra, tesseract-ocr-spa, \
gstreamer1.0-plugins-base, gstreamer1.0-plugins-good")
# Cameras that PipeWire serves are read with pipewiresrc; without it Camera uses the V4L2 devices.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-inter, xdg-utils, gstreamer1.0-pipewire")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_STRIP_FILES TRUE)
include(CPack)
