# Cross build for 64-bit Windows with Debian's mingw-w64, posix threads variant (the one whose
# C++ library has std::thread and std::mutex):
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KTR_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KTR_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KTR_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KTR_MINGW_TRIPLE}-windres)

# Libraries and headers come from the mingw-w64 tree only, never from the build machine;
# programs (windres, wine) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${KTR_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
