# 32-bit x86 Linux; programs and tests run natively on an x86-64 kernel.
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake)
