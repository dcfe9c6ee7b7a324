# aarch64 Linux (Debian: g++-aarch64-linux-gnu); its programs run under
# qemu-user (Debian: qemu-user) with the target's libraries.
set(SHEET_CROSS_TRIPLE aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L "/usr/${SHEET_CROSS_TRIPLE}")
include("${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake")
