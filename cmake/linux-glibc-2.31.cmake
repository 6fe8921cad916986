# Linux release build against the Debian 11 sysroot of scripts/glibc-sysroot.sh
# (glibc 2.31, gcc 10's libstdc++ and libgcc), with this machine's compiler:
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/linux-glibc-2.31.cmake -DQZN_SYSROOT=DIR/sysroot
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
# The checks CMake compiles need the sysroot too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QZN_SYSROOT)
if(NOT QZN_SYSROOT)
  message(FATAL_ERROR "QZN_SYSROOT: the sysroot of scripts/glibc-sysroot.sh")
endif()
set(_s "${QZN_SYSROOT}")
set(_gcc "${_s}/usr/lib/gcc/x86_64-linux-gnu/10")
set(_flags "--sysroot=${_s} -B${_s}/usr/lib/x86_64-linux-gnu -B${_gcc}")
# Debian's hardening flags: the Debian package of these programs is checked
# by lintian.
string(APPEND _flags " -D_FORTIFY_SOURCE=2 -fstack-protector-strong")
set(CMAKE_C_FLAGS_INIT "${_flags}")
set(CMAKE_CXX_FLAGS_INIT
    "${_flags} -nostdinc++ -isystem ${_s}/usr/include/c++/10 -isystem ${_s}/usr/include/x86_64-linux-gnu/c++/10")
set(_link "-Wl,-z,relro,-z,now -L${_gcc} -L${_s}/usr/lib/x86_64-linux-gnu -L${_s}/lib/x86_64-linux-gnu")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_link}")
set(CMAKE_FIND_ROOT_PATH "${_s}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
