# install_package(<target> PACKAGE <name> NAMESPACE <namespace::> CONFIG <config.cmake.in>
#                 PKGCONFIG <name.pc.in>)
# Installs a library target as a CMake package, <name>Config.cmake with its
# version file under lib/cmake/<name>, and as a pkg-config file.
function(install_package target)
    cmake_parse_arguments(ARG "" "PACKAGE;NAMESPACE;CONFIG;PKGCONFIG" "" ${ARGN})
    set(packageDestination ${CMAKE_INSTALL_LIBDIR}/cmake/${ARG_PACKAGE})
    install(TARGETS ${target} EXPORT ${ARG_PACKAGE}Targets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(EXPORT ${ARG_PACKAGE}Targets
        NAMESPACE ${ARG_NAMESPACE}
        DESTINATION ${packageDestination})

    configure_package_config_file(${ARG_CONFIG}
        ${CMAKE_CURRENT_BINARY_DIR}/${ARG_PACKAGE}Config.cmake
        INSTALL_DESTINATION ${packageDestination})
    write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/${ARG_PACKAGE}ConfigVersion.cmake
        VERSION ${PROJECT_VERSION}
        COMPATIBILITY SameMajorVersion)
    install(FILES
        ${CMAKE_CURRENT_BINARY_DIR}/${ARG_PACKAGE}Config.cmake
        ${CMAKE_CURRENT_BINARY_DIR}/${ARG_PACKAGE}ConfigVersion.cmake
        DESTINATION ${packageDestination})

    get_filename_component(pkgConfigFile ${ARG_PKGCONFIG} NAME_WLE)
    configure_file(${ARG_PKGCONFIG} ${CMAKE_CURRENT_BINARY_DIR}/${pkgConfigFile} @ONLY)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${pkgConfigFile}
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()
