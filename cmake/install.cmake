# What `cmake --install` and `cpack -G DEB` deliver besides the libraries and
# their headers (gifsheet_library.cmake): the CMake package, the pkg-config
# file, the tools and their manual pages.
include(CMakePackageConfigHelpers)

set(GIFSHEET_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/gifsheet")
install(EXPORT gifsheetTargets NAMESPACE gifsheet:: DESTINATION "${GIFSHEET_CMAKE_DIR}")
configure_package_config_file(cmake/gifsheetConfig.cmake.in
  "${PROJECT_BINARY_DIR}/gifsheetConfig.cmake" INSTALL_DESTINATION "${GIFSHEET_CMAKE_DIR}")
write_basic_package_version_file("${PROJECT_BINARY_DIR}/gifsheetConfigVersion.cmake"
  COMPATIBILITY SameMinorVersion)
install(FILES "${PROJECT_BINARY_DIR}/gifsheetConfig.cmake"
              "${PROJECT_BINARY_DIR}/gifsheetConfigVersion.cmake"
        DESTINATION "${GIFSHEET_CMAKE_DIR}")

# The pkg-config file finds the prefix from its own place, so it stays right
# under `cmake --install --prefix` and inside a package.
set(GIFSHEET_PC_DIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
file(RELATIVE_PATH GIFSHEET_PC_TO_PREFIX "/root/${GIFSHEET_PC_DIR}" "/root")
string(REGEX REPLACE "/$" "" GIFSHEET_PC_TO_PREFIX "${GIFSHEET_PC_TO_PREFIX}")
# The libraries are C++ inside: a C program that links the static archives
# needs the C++ runtime and the maths library (the quantiser's roots and
# powers), so a static install names them in Libs as well, and a plain
# `pkg-config --libs gifsheet` links (a shared library brings its own).
if(BUILD_SHARED_LIBS)
  set(GIFSHEET_PC_LIBS_STATIC "")
else()
  set(GIFSHEET_PC_LIBS_STATIC " -lstdc++ -lm")
endif()
configure_file(cmake/gifsheet.pc.in "${PROJECT_BINARY_DIR}/gifsheet.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/gifsheet.pc" DESTINATION "${GIFSHEET_PC_DIR}")

install(TARGETS util_combine util_animate util_pixmap RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES man/util_combine.1 man/util_animate.1 man/util_pixmap.1 DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")

set(CPACK_PACKAGE_NAME gifsheet)
set(CPACK_PACKAGE_VENDOR "gifsheet")
set(CPACK_PACKAGE_CONTACT "gifsheet maintainers <gifsheet@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "labelled GIF sheets from 8-bit BMP images, with a C image library and GIF codec")
set(CPACK_PACKAGE_DESCRIPTION
    "util_combine composes labelled sheets out of 8-bit BMP images that share one palette "
    "and writes them as GIF; util_animate makes the same images into an animated GIF; "
    "util_pixmap dumps and copies GIF pictures. The package holds "
    "the tools, their manual pages and the image library and GIF codec they stand on, with "
    "its C headers, a CMake package and a pkg-config file.")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
find_program(GIFSHEET_SHLIBDEPS dpkg-shlibdeps)
if(GIFSHEET_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
