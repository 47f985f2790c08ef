# Build flags shared by our own targets (never set directory-wide).
add_library(dk_flags INTERFACE)
target_compile_features(dk_flags INTERFACE cxx_std_20)
# Warnings are errors in the developers' and CI's presets only, not for
# packagers building with other compilers.
option(DK_WERROR "Treat warnings as errors" OFF)
if(MSVC)
  target_compile_options(dk_flags INTERFACE /W4 /utf-8 /permissive-)
  if(DK_WERROR)
    target_compile_options(dk_flags INTERFACE /WX)
  endif()
else()
  target_compile_options(dk_flags INTERFACE -Wall -Wextra -Wpedantic)
  # clang checks what the annotations of core/ThreadAnnotations.h say.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(dk_flags INTERFACE -Wthread-safety)
  endif()
  if(DK_WERROR)
    target_compile_options(dk_flags INTERFACE -Werror -Wno-error=deprecated-declarations)
  endif()
endif()
# The installed data folder: /var/lib/<package> for the /usr prefix, the
# prefix's own var/lib/<package> otherwise.
set(DK_DATA_DIR ${CMAKE_INSTALL_FULL_LOCALSTATEDIR}/lib/${DK_PACKAGE_NAME})
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(DK_DATA_DIR /var/lib/${DK_PACKAGE_NAME})
endif()
# The version, the package's name (its folders under libexec, /etc and
# /var/lib) and where an installed package keeps its settings; off Windows,
# its programs' folder and its data folder (an executable in that folder is
# the installed one: without --data-dir it uses the package's data folder).
target_compile_definitions(dk_flags INTERFACE QT_NO_KEYWORDS
  DK_VERSION="${PROJECT_VERSION}"
  DK_PACKAGE_NAME="${DK_PACKAGE_NAME}"
  DK_INSTALL_SYSCONFDIR="${CMAKE_INSTALL_FULL_SYSCONFDIR}/${DK_PACKAGE_NAME}")
if(NOT WIN32)
  target_compile_definitions(dk_flags INTERFACE
    DK_INSTALL_BINDIR="${CMAKE_INSTALL_FULL_BINDIR}" DK_INSTALL_DATADIR="${DK_DATA_DIR}")
endif()

# Sanitizer builds: cmake --preset asan, cmake --preset tsan (clang). The two
# runtimes cannot share a process, so one build has one of them.
option(DK_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(DK_TSAN "Build with ThreadSanitizer" OFF)
if(DK_SANITIZE AND DK_TSAN)
  message(FATAL_ERROR "DK_SANITIZE and DK_TSAN cannot be combined: one sanitizer build each")
endif()
# Either sanitizer build: the tests and what they run, nothing else.
if(DK_SANITIZE OR DK_TSAN)
  set(DK_SANITIZER_BUILD ON)
else()
  set(DK_SANITIZER_BUILD OFF)
endif()
# Hardened as Debian's own packages are (dpkg-buildflags): checked buffer
# functions where the optimiser runs, a stack protector, relocations read-only
# and bound at start. Not with the sanitizers, which do their own checks.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT DK_SANITIZER_BUILD)
  target_compile_options(dk_flags INTERFACE -fstack-protector-strong
    "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  target_link_options(dk_flags INTERFACE -Wl,-z,relro -Wl,-z,now)
endif()
if(DK_SANITIZE AND NOT MSVC)
  target_compile_options(dk_flags INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(dk_flags INTERFACE -fsanitize=address,undefined)
endif()
if(DK_TSAN)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "DK_TSAN needs clang (CMAKE_CXX_COMPILER=clang++)")
  endif()
  target_compile_options(dk_flags INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(dk_flags INTERFACE -fsanitize=thread)
endif()

# The fuzz targets (tests/fuzz, libFuzzer): clang only. Our own code is then
# also compiled for libFuzzer's coverage, which costs the tests little.
option(DK_FUZZ "Build the libFuzzer targets (clang)" OFF)
if(DK_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "DK_FUZZ needs clang (CMAKE_CXX_COMPILER=clang++)")
  endif()
  target_compile_options(dk_flags INTERFACE -fsanitize=fuzzer-no-link)
endif()
