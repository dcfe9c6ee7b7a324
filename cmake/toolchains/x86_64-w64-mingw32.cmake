# x86-64 Windows with Debian's mingw-w64 cross compilers
# (g++-mingw-w64-x86-64), programs run here under wine64:
#
#   cmake -B build/windows -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/x86_64-w64-mingw32.cmake \
#     -DCMAKE_PREFIX_PATH=<GoogleTest built for the target>
#
# The programs carry the compiler's run-time libraries (libgcc, libstdc++,
# winpthread) inside them, so they start from any folder, under wine or on
# Windows, with nothing beside them but the project's own DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(triple x86_64-w64-mingw32)
# The posix thread model is the one whose C++ library has std::thread.
find_program(CMAKE_C_COMPILER NAMES ${triple}-gcc-posix ${triple}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${triple}-g++-posix ${triple}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${triple}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Packages built for the target elsewhere (GoogleTest) are found through
# CMAKE_PREFIX_PATH, outside the root above.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
# pkg-config looks at the target's own .pc files only: the host's (libspng's,
# say) describe libraries this compiler cannot use.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/${triple}/lib/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# ctest (and the build's own runs of its programs) start them under wine,
# which says nothing of its own (WINEDEBUG=-all), so what a program prints
# is all there is. WINEPREFIX, when set, is where wine keeps its Windows
# folder (else ~/.wine, made at the first run).
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  # Debian's wine64 package keeps the loader out of the PATH.
  find_program(SHEET_WINE NAMES wine64 wine PATHS /usr/lib/wine)
  if(SHEET_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR env WINEDEBUG=-all "${SHEET_WINE}")
  endif()
endif()
