# Run by cmake --install of a Windows build (WindowsDeploy.cmake sets the
# DK_DLL_* variables before): copies every DLL that the executables and the
# plugins load, directly or through each other, and that is not the system's,
# from the folders DK_DLL_DIRS into DK_DLL_DESTINATION.
if(DK_DLL_CROSSCOMPILING)
  set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
  set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
  set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND ${DK_DLL_OBJDUMP})
endif()
file(GET_RUNTIME_DEPENDENCIES
  EXECUTABLES ${DK_DLL_EXECUTABLES}
  MODULES ${DK_DLL_MODULES}
  DIRECTORIES ${DK_DLL_DIRS}
  RESOLVED_DEPENDENCIES_VAR resolved
  UNRESOLVED_DEPENDENCIES_VAR unresolved
  CONFLICTING_DEPENDENCIES_PREFIX conflicting
  PRE_EXCLUDE_REGEXES "^api-ms-" "^ext-ms-"
  POST_EXCLUDE_REGEXES "[/\\\\][Ss][Yy][Ss][Tt][Ee][Mm]32[/\\\\]" "[/\\\\][Ss][Yy][Ss][Ww][Oo][Ww]64[/\\\\]")
foreach(dll IN LISTS conflicting_FILENAMES)
  message(WARNING "${dll} is in more than one folder: ${conflicting_${dll}}; the first is installed")
  list(GET conflicting_${dll} 0 first)
  list(APPEND resolved ${first})
endforeach()
file(INSTALL ${resolved} DESTINATION "${CMAKE_INSTALL_PREFIX}/${DK_DLL_DESTINATION}" FOLLOW_SYMLINK_CHAIN)
# What none of the folders holds: the system's own DLLs when cross-compiling
# (the build machine has no Windows folder to look in), else a DLL missing.
if(unresolved)
  list(SORT unresolved CASE INSENSITIVE)
  list(JOIN unresolved " " unresolved_text)
  if(DK_DLL_CROSSCOMPILING)
    message(STATUS "Taken to be the system's: ${unresolved_text}")
  else()
    message(WARNING "Not found in ${DK_DLL_DIRS}: ${unresolved_text}; add their folder to DK_RUNTIME_DLL_DIRS")
  endif()
endif()
