# Windows installation (cmake --install build/windows --prefix DIR): the
# program, the tools and Install.ini in DIR/bin with the Qt libraries and
# plugins they need (Qt's deployment script, Qt 6.5 or later). The 32-bit
# encoder host and the vendor's MFDLL.dll are copied beside them by hand (README,
# "Building for Windows").
include(GNUInstallDirs)
install(TARGETS DKMFDLLDoorlock dk-pms-client RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/config/Install.ini DESTINATION ${CMAKE_INSTALL_BINDIR})
qt_generate_deploy_app_script(TARGET DKMFDLLDoorlock OUTPUT_SCRIPT dk_deploy_script NO_UNSUPPORTED_PLATFORM_ERROR)
install(SCRIPT ${dk_deploy_script})
