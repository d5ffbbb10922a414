# Installs the library, its public headers (and the host platform headers
# they include) under include/qel_common, a CMake package, a pkg-config
# file and the two programs of tools/.
include(CMakePackageConfigHelpers)

set(QEL_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/qel_common)
set(QEL_INSTALL_TARGETS qel_common)
if(QEL_HOST_PLATFORM)
    list(APPEND QEL_INSTALL_TARGETS qel_host_platform)
endif()

# The installed library finds its sibling libqel_host_platform wherever the
# prefix is put: a program's own run path does not reach the libraries its
# libraries need.
set_target_properties(qel_common PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS ${QEL_INSTALL_TARGETS}
    EXPORT qel_commonTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(QEL_BUILD_TOOLS)
    install(TARGETS qel-config qel-perf RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qel_common
    FILES_MATCHING PATTERN "*.h")
if(QEL_HOST_PLATFORM)
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/platform/include/
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qel_common
        FILES_MATCHING PATTERN "*.h")
endif()

install(EXPORT qel_commonTargets
    NAMESPACE qel_common::
    DESTINATION ${QEL_INSTALL_CMAKEDIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/qel_commonConfig.cmake.in
    ${PROJECT_BINARY_DIR}/qel_commonConfig.cmake
    INSTALL_DESTINATION ${QEL_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/qel_commonConfigVersion.cmake
    VERSION ${PROJECT_VERSION}
    COMPATIBILITY SameMajorVersion)
install(FILES
    ${PROJECT_BINARY_DIR}/qel_commonConfig.cmake
    ${PROJECT_BINARY_DIR}/qel_commonConfigVersion.cmake
    DESTINATION ${QEL_INSTALL_CMAKEDIR})

if(QEL_HOST_PLATFORM)
    set(QEL_PC_PLATFORM_LIBS "-lqel_host_platform")
else()
    set(QEL_PC_PLATFORM_LIBS "")
endif()
# Plain paths in the installed file (prefix=/usr/local, libdir=${prefix}/lib):
# the prefix is the one given at install time (cmake --install --prefix), so
# the file is written by the install step itself, into a folder of that
# prefix's own in the build tree. A tree moved after installing is read with
# pkg-config --define-prefix.
set(QEL_PC_PREFIX "@QEL_PC_INSTALL_PREFIX@")
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(QEL_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
    set(QEL_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
    set(QEL_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
    set(QEL_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/qel_common.pc.in ${PROJECT_BINARY_DIR}/qel_common.pc.in @ONLY)
install(CODE "
    set(QEL_PC_INSTALL_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    string(MD5 _qel_pc_folder \"\${CMAKE_INSTALL_PREFIX}\")
    set(QEL_PC_FILE \"${PROJECT_BINARY_DIR}/pkgconfig-\${_qel_pc_folder}/qel_common.pc\")
    configure_file(\"${PROJECT_BINARY_DIR}/qel_common.pc.in\" \"\${QEL_PC_FILE}\" @ONLY)
    file(INSTALL \"\${QEL_PC_FILE}\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\")
")
