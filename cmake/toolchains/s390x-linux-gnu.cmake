# s390x Linux, big-endian (Debian: g++-s390x-linux-gnu); its programs run
# under qemu-user (Debian: qemu-user) with the target's libraries.
set(SHEET_CROSS_TRIPLE s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x -L "/usr/${SHEET_CROSS_TRIPLE}")
include("${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake")
