# Shared part of the mingw-w64 toolchain files: DK_MINGW_PREFIX names the target.
# The compilers are called by their -posix names: the C++ standard library's
# threads (std::mutex, std::thread) exist only with the POSIX threads model,
# and the plain names point to the win32-threads compilers wherever Debian's
# mingw-w64 package is installed.
set(CMAKE_C_COMPILER ${DK_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DK_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${DK_MINGW_PREFIX}-windres)
# DK_MINGW_ROOT: a further folder of libraries built for the target (the Qt,
# SQLite, libsodium, pugixml and googletest of scripts/windows-program).
set(CMAKE_FIND_ROOT_PATH /usr/${DK_MINGW_PREFIX} ${DK_MINGW_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Programs and libraries are linked statically, so that they need no DLL of the
# compiler's beside them; DK_MINGW_SHARED_RUNTIME=ON links the compiler's
# runtime DLLs instead, as a program must that shares them with Qt's DLLs.
if(NOT DK_MINGW_SHARED_RUNTIME)
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
  set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
  set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES DK_MINGW_ROOT DK_MINGW_SHARED_RUNTIME)
