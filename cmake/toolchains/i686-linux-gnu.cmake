# i686 Linux, 32-bit (Debian: g++-i686-linux-gnu). An x86-64 host runs its
# programs itself, with the 32-bit C and C++ run-time libraries installed
# (Debian: libc6-i386, lib32stdc++6).
set(SHEET_CROSS_TRIPLE i686-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR i686)
include("${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake")
