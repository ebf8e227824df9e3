# 32-bit x86 Linux; programs and tests run natively on an x86-64 kernel that
# starts 32-bit programs, else scripts/cross names qemu-i386-static as the
# emulator.
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake)
