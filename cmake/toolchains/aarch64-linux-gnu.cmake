# Cross build for 64-bit ARM Linux with Debian's aarch64-linux-gnu toolchain (crossbuild-essential-arm64),
# against a sysroot of Debian's arm64 libraries (scripts/arm64-sysroot.sh) and the machine's own JUCE
# modules. Programs the build and its tests run go through qemu-aarch64.
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake -DGNARLBOX_ARM64_SYSROOT=DIR ...
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

if(NOT GNARLBOX_ARM64_SYSROOT)
    set(GNARLBOX_ARM64_SYSROOT "$ENV{GNARLBOX_ARM64_SYSROOT}")
endif()
if(NOT IS_DIRECTORY "${GNARLBOX_ARM64_SYSROOT}/usr/lib/aarch64-linux-gnu")
    message(FATAL_ERROR "GNARLBOX_ARM64_SYSROOT must name the sysroot made by scripts/arm64-sysroot.sh")
endif()
# try_compile projects see the toolchain file again, without the cache.
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES GNARLBOX_ARM64_SYSROOT)
set(ENV{GNARLBOX_ARM64_SYSROOT} "${GNARLBOX_ARM64_SYSROOT}")

set(sysroot "${GNARLBOX_ARM64_SYSROOT}")
set(multiarch "${sysroot}/usr/lib/aarch64-linux-gnu")

# The C library and libstdc++ come with the cross compiler; everything else from the sysroot.
set(CMAKE_FIND_ROOT_PATH "${sysroot}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
# JUCE's modules and its build tool are the machine's own (Debian's package lives under the machine's
# own multiarch folder); -DJUCE_DIR or CMAKE_PREFIX_PATH choose another JUCE.
if(NOT JUCE_DIR)
    file(GLOB machineJuce LIST_DIRECTORIES true "/usr/lib/${CMAKE_HOST_SYSTEM_PROCESSOR}-linux-gnu/cmake/JUCE-*")
    if(machineJuce)
        list(GET machineJuce 0 JUCE_DIR)
        set(JUCE_DIR "${JUCE_DIR}" CACHE PATH "JUCE's CMake package")
    endif()
endif()
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(ENV{PKG_CONFIG_SYSROOT_DIR} "${sysroot}")
set(ENV{PKG_CONFIG_LIBDIR} "${multiarch}/pkgconfig:${sysroot}/usr/share/pkgconfig")

set(includes "-isystem ${sysroot}/usr/include/aarch64-linux-gnu -isystem ${sysroot}/usr/include")
set(CMAKE_C_FLAGS_INIT "${includes}")
set(CMAKE_CXX_FLAGS_INIT "${includes}")
set(links "-L${multiarch} -Wl,-rpath-link,${multiarch} -Wl,-rpath-link,${sysroot}/lib/aarch64-linux-gnu")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${links}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${links}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${links}")

# There is no binfmt_misc to count on: what the build and its tests run goes through qemu-user.
find_program(GNARLBOX_QEMU qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${GNARLBOX_QEMU};-L;${sysroot}")
