# Windows installation (cmake --install <build> --prefix DIR), all in DIR/bin:
#  - DKMFDLLDoorlock.exe, its console twin DKMFDLLDoorlock.com, dk-pms-client.exe
#    and Install.ini;
#  - the Qt plugins the program loads: the Windows platform, the Windows
#    styles, the SQL drivers this Qt has;
#  - every DLL those load that is not the system's: Qt's, vcpkg's (pugixml,
#    libsodium), the compiler's runtime for a mingw build. CMake's runtime
#    dependency resolution (file(GET_RUNTIME_DEPENDENCIES), the machinery of
#    install(RUNTIME_DEPENDENCY_SET)) finds them in Qt's folder, vcpkg's, the
#    compiler's and DK_RUNTIME_DLL_DIRS (WindowsRuntimeDlls.cmake);
#  - with MSVC, the VC++ runtime DLLs copied beside the program
#    (InstallRequiredSystemLibraries: the app-local form Microsoft allows, so
#    that no redistributable need be installed first);
#  - the 32-bit encoder host built by the encoder-host-x86 preset
#    (DK_ENCODER_HOST_X86), built with the static C runtime so that it needs
#    nothing beside it; the install stops with an error naming the file when
#    it is not there.
# Nothing else: neither the simulator nor the encoder host this build made
# (of the program's bitness, which cannot load the vendor's 32-bit library).
# The vendor's MFDLL.dll is put beside the host by hand (README, "Building for
# Windows").
include(GNUInstallDirs)
install(TARGETS DKMFDLLDoorlock DKMFDLLDoorlockConsole dk-pms-client RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/config/Install.ini DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES README.md LICENSE THIRD-PARTY-NOTICES.md CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(DK_ENCODER_HOST_X86 "${CMAKE_SOURCE_DIR}/build/encoder-host-x86/bin/Release/dk-encoder-host.exe"
  CACHE FILEPATH "The 32-bit encoder host installed beside the program (built by the encoder-host-x86 preset)")
install(CODE "
  if(NOT EXISTS \"${DK_ENCODER_HOST_X86}\")
    message(FATAL_ERROR \"The 32-bit encoder host ${DK_ENCODER_HOST_X86} is missing: build it first \"
      \"(cmake --preset encoder-host-x86, cmake --build --preset encoder-host-x86) or name it in DK_ENCODER_HOST_X86.\")
  endif()")
install(PROGRAMS ${DK_ENCODER_HOST_X86} DESTINATION ${CMAKE_INSTALL_BINDIR})

# The plugins, each into the folder of its kind beside the program, where Qt
# looks for them.
set(dk_plugin_files "")
foreach(plugin_kind
    QWindowsIntegrationPlugin:platforms QWindowsVistaStylePlugin:styles QModernWindowsStylePlugin:styles
    QSQLiteDriverPlugin:sqldrivers QODBCDriverPlugin:sqldrivers QPSQLDriverPlugin:sqldrivers)
  string(REPLACE ":" ";" plugin_kind ${plugin_kind})
  list(GET plugin_kind 0 plugin)
  list(GET plugin_kind 1 kind)
  if(TARGET Qt6::${plugin})
    install(FILES $<TARGET_FILE:Qt6::${plugin}> DESTINATION ${CMAKE_INSTALL_BINDIR}/${kind})
    list(APPEND dk_plugin_files $<TARGET_FILE:Qt6::${plugin}>)
  endif()
endforeach()
if(NOT TARGET Qt6::QWindowsIntegrationPlugin OR NOT TARGET Qt6::QSQLiteDriverPlugin)
  message(FATAL_ERROR "This Qt lacks the Windows platform plugin or the SQLite driver")
endif()

# Where the DLLs are found.
set(DK_RUNTIME_DLL_DIRS "" CACHE PATH "Further folders of DLLs the program needs (e.g. libpq's for PostgreSQL)")
set(dk_dll_dirs $<TARGET_FILE_DIR:Qt6::Core> ${DK_RUNTIME_DLL_DIRS})
if(VCPKG_INSTALLED_DIR AND VCPKG_TARGET_TRIPLET)
  list(APPEND dk_dll_dirs ${VCPKG_INSTALLED_DIR}/${VCPKG_TARGET_TRIPLET}/bin)
endif()
if(MINGW)
  foreach(runtime libstdc++-6.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime} OUTPUT_VARIABLE path
      OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(IS_ABSOLUTE "${path}")
      get_filename_component(dir ${path} DIRECTORY)
      list(APPEND dk_dll_dirs ${dir})
    endif()
  endforeach()
endif()
install(CODE "
  set(DK_DLL_EXECUTABLES \"$<TARGET_FILE:DKMFDLLDoorlock>;$<TARGET_FILE:DKMFDLLDoorlockConsole>;$<TARGET_FILE:dk-pms-client>\")
  set(DK_DLL_MODULES \"${dk_plugin_files}\")
  set(DK_DLL_DIRS \"${dk_dll_dirs}\")
  set(DK_DLL_DESTINATION \"${CMAKE_INSTALL_BINDIR}\")
  set(DK_DLL_CROSSCOMPILING \"${CMAKE_CROSSCOMPILING}\")
  set(DK_DLL_OBJDUMP \"${CMAKE_OBJDUMP}\")")
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/WindowsRuntimeDlls.cmake)

if(MSVC)
  set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION ${CMAKE_INSTALL_BINDIR})
  set(CMAKE_INSTALL_UCRT_LIBRARIES OFF) # part of every supported Windows
  include(InstallRequiredSystemLibraries)
endif()

# On Windows itself Qt's deployment tool (windeployqt) runs as well, for what
# it knows beyond the above. Qt 6.4 names the script by FILENAME_VARIABLE,
# 6.5 and later by OUTPUT_SCRIPT. A cross build has no deployment tool.
if(NOT CMAKE_CROSSCOMPILING)
  if(Qt6_VERSION VERSION_LESS 6.5)
    qt_generate_deploy_app_script(TARGET DKMFDLLDoorlock FILENAME_VARIABLE dk_deploy_script NO_UNSUPPORTED_PLATFORM_ERROR)
  else()
    qt_generate_deploy_app_script(TARGET DKMFDLLDoorlock OUTPUT_SCRIPT dk_deploy_script NO_UNSUPPORTED_PLATFORM_ERROR)
  endif()
  install(SCRIPT ${dk_deploy_script})
endif()
