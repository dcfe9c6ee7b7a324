# What the Linux cross builds share: Debian's cross compilers
# (g++-<triple>) and the target's own headers and libraries under
# /usr/<triple>. Included by the target files beside it, which set
# SHEET_CROSS_TRIPLE, CMAKE_SYSTEM_PROCESSOR and, where the host cannot run
# the target's programs, CMAKE_CROSSCOMPILING_EMULATOR.
#
#   cmake -B build/aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake \
#     -DGTest_DIR=<GoogleTest built for the target>/lib/cmake/GTest
#
# .ci/cross builds GoogleTest for each target from Debian's sources and runs
# the tests.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER "${SHEET_CROSS_TRIPLE}-gcc")
set(CMAKE_CXX_COMPILER "${SHEET_CROSS_TRIPLE}-g++")

# Libraries, headers and packages of the target only; programs (pkg-config,
# bash, man) of the host.
set(CMAKE_FIND_ROOT_PATH "/usr/${SHEET_CROSS_TRIPLE}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config looks at the target's modules alone, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${SHEET_CROSS_TRIPLE}/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
