# Cross-building on Debian for another of its architectures (TUNAVO_TARGET_ARCH, arm64 unless
# given): Debian's cross compiler (crossbuild-essential-<arch>), the libraries of the sysroot that
# scripts/sysroot.sh makes from Debian's own packages for that architecture, and this machine's
# Qt tools (moc, rcc) through Qt's host path. Built programs run under qemu-user with the sysroot
# (CMAKE_CROSSCOMPILING_EMULATOR): the tests as ctest starts them, and the program where a test
# starts it.
#
#   cmake -S . -B build/test-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/debian-cross.cmake
#         [-DTUNAVO_TARGET_ARCH=arm64] [-DTUNAVO_SYSROOT=DIR]
# DIR is build/sysroot-<arch> in this source tree unless given.
if(NOT TUNAVO_TARGET_ARCH)
  set(TUNAVO_TARGET_ARCH arm64)
endif()
set(TUNAVO_TARGET_ARCH "${TUNAVO_TARGET_ARCH}" CACHE STRING "The Debian architecture built for")
if(NOT TUNAVO_SYSROOT)
  get_filename_component(TUNAVO_SYSROOT
                         "${CMAKE_CURRENT_LIST_DIR}/../build/sysroot-${TUNAVO_TARGET_ARCH}" ABSOLUTE)
endif()
set(TUNAVO_SYSROOT "${TUNAVO_SYSROOT}" CACHE PATH "The sysroot (scripts/sysroot.sh ARCH)")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TUNAVO_TARGET_ARCH TUNAVO_SYSROOT)

# GNU type, CPU and multiarch folder of the target and of this machine, as dpkg names them.
foreach(query DEB_HOST_GNU_TYPE DEB_HOST_GNU_CPU DEB_HOST_MULTIARCH DEB_BUILD_MULTIARCH)
  execute_process(COMMAND dpkg-architecture -a ${TUNAVO_TARGET_ARCH} -q${query}
                  OUTPUT_VARIABLE ${query} OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
                  RESULT_VARIABLE known)
  if(NOT known EQUAL 0)
    message(FATAL_ERROR "dpkg-architecture does not know the architecture ${TUNAVO_TARGET_ARCH}")
  endif()
endforeach()

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${DEB_HOST_GNU_CPU})
set(CMAKE_C_COMPILER ${DEB_HOST_GNU_TYPE}-gcc)
set(CMAKE_CXX_COMPILER ${DEB_HOST_GNU_TYPE}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${DEB_HOST_MULTIARCH})

if(NOT EXISTS "${TUNAVO_SYSROOT}/usr/include/${DEB_HOST_MULTIARCH}")
  message(FATAL_ERROR "No ${TUNAVO_TARGET_ARCH} sysroot in ${TUNAVO_SYSROOT}: "
                      "scripts/sysroot.sh ${TUNAVO_TARGET_ARCH} makes it")
endif()
set(CMAKE_SYSROOT "${TUNAVO_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config (libftdi1, libusb) reads the sysroot's .pc files and puts the sysroot before their
# paths.
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${TUNAVO_SYSROOT}")
set(ENV{PKG_CONFIG_LIBDIR}
    "${TUNAVO_SYSROOT}/usr/lib/${DEB_HOST_MULTIARCH}/pkgconfig:${TUNAVO_SYSROOT}/usr/share/pkgconfig")

# Qt's tools run on this machine: this machine's Qt, of the same version as the sysroot's.
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/${DEB_BUILD_MULTIARCH}/cmake)

# qemu-user finds the sysroot's libraries through -L, but Qt scans its plugin folder (the
# platforms, offscreen among them) by a path of its own, which is given.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${DEB_HOST_GNU_CPU} -L "${TUNAVO_SYSROOT}"
    -E "QT_PLUGIN_PATH=${TUNAVO_SYSROOT}/usr/lib/${DEB_HOST_MULTIARCH}/qt6/plugins")
