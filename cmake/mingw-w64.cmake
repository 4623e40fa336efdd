# Cross build for 64-bit Windows with Debian's MinGW-w64 compilers (the
# "-posix" thread model, which has std::thread and std::mutex), tests run
# through Wine. Dependencies come from the prefix that scripts/deps_windows
# fills (KX_DEPS_PREFIX, default .deps/mingw-w64 in the source tree).
#
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(_kx_triple x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${_kx_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_kx_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_kx_triple}-windres)
set(CMAKE_AR ${_kx_triple}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${_kx_triple}-ranlib CACHE FILEPATH "")

# The toolchain file is read again for every try_compile, where the cache
# variable is not yet there: the environment carries it along.
if(NOT KX_DEPS_PREFIX)
  if(DEFINED ENV{KX_DEPS_PREFIX} AND NOT "$ENV{KX_DEPS_PREFIX}" STREQUAL "")
    set(KX_DEPS_PREFIX "$ENV{KX_DEPS_PREFIX}")
  else()
    get_filename_component(KX_DEPS_PREFIX "${CMAKE_CURRENT_LIST_DIR}/../.deps/mingw-w64" ABSOLUTE)
  endif()
endif()
set(KX_DEPS_PREFIX "${KX_DEPS_PREFIX}" CACHE PATH "Prefix of the Windows builds of the dependencies (scripts/deps_windows)")
set(ENV{KX_DEPS_PREFIX} "${KX_DEPS_PREFIX}")

set(CMAKE_FIND_ROOT_PATH ${KX_DEPS_PREFIX} /usr/${_kx_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config sees the prefix only, never the build machine's .pc files.
set(ENV{PKG_CONFIG_LIBDIR} "${KX_DEPS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Every .exe stands alone: no libstdc++, libgcc or winpthread DLL beside it.
# Archives come before import libraries, or winpthread's import library
# clashes with the static one that -static pulls in.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a .dll.a .lib)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# MinGW's libstdc++ 12 builds std::binary_semaphore on atomic waits, which
# deadlock there; std::stop_callback waits on one when it is removed while
# its callback runs (a Context ending while a blocked read gives up), and
# the process host's tests hung that way. A POSIX semaphore in its place,
# for every file alike (the choice changes the type's layout).
string(APPEND CMAKE_CXX_FLAGS_INIT " -D_GLIBCXX_USE_POSIX_SEMAPHORE=1")

# CTest (and gtest's test listing at test time) runs the programs through
# Wine: wine64 where that is the program's name, else Debian's `wine`, which
# starts the 64-bit loader.
find_program(KX_WINE NAMES wine64 wine)
if(KX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KX_WINE})
endif()
