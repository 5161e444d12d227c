# What `cmake --install` and `cpack -G DEB` deliver to hosts. Two components: runtime (the
# libraries and quarn-play) and dev (headers, library links, the CMake package and the pkg-config
# files). Every file of both finds the others relative to its own place, so a prefix can be moved.
include(CMakePackageConfigHelpers)

set(QUARN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Quarn)
install(EXPORT QuarnTargets NAMESPACE Quarn:: DESTINATION ${QUARN_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/QuarnConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/QuarnConfig.cmake INSTALL_DESTINATION ${QUARN_CMAKE_DIR})
# Within a major version the interfaces' slot order, and so the ABI, stays.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/QuarnConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/QuarnConfig.cmake
    ${CMAKE_CURRENT_BINARY_DIR}/QuarnConfigVersion.cmake
    DESTINATION ${QUARN_CMAKE_DIR} COMPONENT dev)

# pkg-config files, one per library, whose prefix is found from the file's own folder.
file(RELATIVE_PATH QUARN_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" QUARN_PC_TO_PREFIX "${QUARN_PC_TO_PREFIX}")
function(quarn_pkg_config name library requires description)
    set(QUARN_PC_NAME ${name})
    set(QUARN_PC_LIBRARY ${library})
    set(QUARN_PC_REQUIRES "${requires}")
    set(QUARN_PC_DESCRIPTION "${description}")
    configure_file(${CMAKE_CURRENT_LIST_DIR}/library.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc
        @ONLY)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
endfunction()
quarn_pkg_config(quarn quarn quarn-keel "Quarn audio render: createQuarn and the framework headers")
quarn_pkg_config(quarn-keel keel "" "Keel: objects, services and logging of the Quarn framework")
quarn_pkg_config(quarn-platform quarnplatform "" "The audio platform under the Quarn render")

set(CPACK_PACKAGE_NAME quarn)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Quarn audio render library")
set(CPACK_PACKAGE_CONTACT "Quarn developers <devel@quarn.invalid>")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_COMPONENTS_ALL runtime dev)
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# Depends from what the ELF files need (libc, libstdc++ and whatever the platform links), and a
# shlibs file with the ldconfig trigger for the libraries.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME quarn)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION sound)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "Quarn audio render: libquarn, libkeel, the audio platform and quarn-play")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME quarn-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DESCRIPTION
    "Quarn audio render: headers, CMake package and pkg-config files for hosts")
include(CPack)
