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
# Relative to the .pc file, so the package works wherever the prefix is put
# (cmake --install --prefix, DESTDIR, a moved tree).
file(RELATIVE_PATH QEL_PC_PREFIX "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
string(REGEX REPLACE "/$" "" QEL_PC_PREFIX "${QEL_PC_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/qel_common.pc.in ${PROJECT_BINARY_DIR}/qel_common.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/qel_common.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
