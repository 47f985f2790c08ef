# Run by cmake --install of a Windows build (WindowsDeploy.cmake sets the
# DK_DLL_* variables before): copies every DLL that the executables and the
# plugins load, directly or through each other, and that is not the system's,
# from the folders DK_DLL_DIRS into DK_DLL_DESTINATION.
cmake_policy(PUSH)
cmake_policy(VERSION 3.20) # an install script runs without the project's policies
if(DK_DLL_CROSSCOMPILING)
  set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
  set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
  set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND ${DK_DLL_OBJDUMP})
endif()
# A cross build looks for each dependency by its name in lower case, which a
# case-sensitive build machine does not find when the file has capitals
# (Qt6Core.dll): such a DLL is matched here regardless of case, installed, and
# walked in turn for its own dependencies.
set(modules ${DK_DLL_MODULES})
set(found_by_case)
set(more ON)
while(more)
  file(GET_RUNTIME_DEPENDENCIES
    EXECUTABLES ${DK_DLL_EXECUTABLES}
    MODULES ${modules}
    DIRECTORIES ${DK_DLL_DIRS}
    RESOLVED_DEPENDENCIES_VAR resolved
    UNRESOLVED_DEPENDENCIES_VAR unresolved
    CONFLICTING_DEPENDENCIES_PREFIX conflicting
    PRE_EXCLUDE_REGEXES "^api-ms-" "^ext-ms-"
    POST_EXCLUDE_REGEXES "[/\\\\][Ss][Yy][Ss][Tt][Ee][Mm]32[/\\\\]" "[/\\\\][Ss][Yy][Ss][Ww][Oo][Ww]64[/\\\\]")
  set(more OFF)
  if(DK_DLL_CROSSCOMPILING)
    set(still_unresolved)
    foreach(name IN LISTS unresolved)
      set(match "")
      foreach(dir IN LISTS DK_DLL_DIRS)
        file(GLOB candidates "${dir}/*.dll" "${dir}/*.DLL")
        foreach(candidate IN LISTS candidates)
          get_filename_component(base "${candidate}" NAME)
          string(TOLOWER "${base}" lower)
          if(lower STREQUAL name AND match STREQUAL "")
            set(match "${candidate}")
          endif()
        endforeach()
      endforeach()
      if(match STREQUAL "")
        list(APPEND still_unresolved ${name})
      elseif(NOT match IN_LIST found_by_case)
        list(APPEND found_by_case "${match}")
        list(APPEND modules "${match}")
        set(more ON)
      endif()
    endforeach()
    set(unresolved ${still_unresolved})
  endif()
endwhile()
list(APPEND resolved ${found_by_case})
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
cmake_policy(POP)
