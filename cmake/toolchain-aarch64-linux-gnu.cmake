# Cross build for 64-bit Arm Linux with Debian's cross compiler and the
# arm64 packages installed through multiarch (libjsoncpp-dev:arm64 and so
# on). Programs built here run on this machine through qemu-user, which
# also lets ctest run the tests:
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Multiarch packages live in the host's /usr, under lib/aarch64-linux-gnu;
# the cross C library lives in /usr/aarch64-linux-gnu. Libraries, headers
# and packages are looked for below these roots only, where the library
# architecture picks lib/aarch64-linux-gnu, so the host's x86-64 ones in
# lib/x86_64-linux-gnu are never found. Programs come from the host.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config reads the arm64 packages' files: the host's would name the
# host's headers (libcurl's under /usr/include/x86_64-linux-gnu), which the
# root path "/" above lets through.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static;-L;/usr/aarch64-linux-gnu)
