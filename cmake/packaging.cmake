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

# What a Debian archive asks of the packages beyond their files: each package's copyright file
# and changelog in its doc folder, the player's manual page, stripped programs and libraries, and
# the library cache refreshed by dpkg's ldconfig trigger.
set(QUARN_DEBIAN_DIR ${CMAKE_CURRENT_LIST_DIR}/debian)
set(QUARN_DEBIAN_BUILD_DIR ${PROJECT_BINARY_DIR}/debian)
find_program(QUARN_GZIP gzip REQUIRED)
# Compresses a copy of source into output.gz as Debian's tools do (-n: no name or time stamp in
# it, so that the same sources make the same packages).
function(quarn_gzipped target source output)
    add_custom_command(OUTPUT ${output}.gz
        COMMAND ${CMAKE_COMMAND} -E copy ${source} ${output}
        COMMAND ${QUARN_GZIP} -9nf ${output}
        DEPENDS ${source} VERBATIM)
    add_custom_target(${target} ALL DEPENDS ${output}.gz)
endfunction()

quarn_gzipped(quarn_changelog ${QUARN_DEBIAN_DIR}/changelog ${QUARN_DEBIAN_BUILD_DIR}/changelog)
install(FILES ${QUARN_DEBIAN_DIR}/copyright ${QUARN_DEBIAN_BUILD_DIR}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/quarn COMPONENT runtime)
install(FILES ${QUARN_DEBIAN_DIR}/copyright ${QUARN_DEBIAN_BUILD_DIR}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/quarn-dev COMPONENT dev)
if(TARGET quarn-play)
    configure_file(${PROJECT_SOURCE_DIR}/tools/quarn-play/quarn-play.1
        ${QUARN_DEBIAN_BUILD_DIR}/quarn-play.1.in @ONLY)
    quarn_gzipped(quarn_play_manual ${QUARN_DEBIAN_BUILD_DIR}/quarn-play.1.in
        ${QUARN_DEBIAN_BUILD_DIR}/quarn-play.1)
    install(FILES ${QUARN_DEBIAN_BUILD_DIR}/quarn-play.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
endif()
set(CPACK_STRIP_FILES ON)
# CPack writes a postinst and a postrm that call ldconfig unless the control files name their
# own; naming ones that do not exist leaves the package without maintainer scripts, and the
# trigger does their work.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
    ${QUARN_DEBIAN_DIR}/triggers ${QUARN_DEBIAN_DIR}/postinst ${QUARN_DEBIAN_DIR}/postrm)

set(CPACK_PACKAGE_NAME quarn)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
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
# shlibs file for the libraries.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME quarn)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION sound)
# The first line is the synopsis, the rest the long description.
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "audio render library for media players, and its player
Quarn is the audio output module of a media player framework: a host pushes
decoded PCM frames, and Quarn plays them on the sound server, its clock naming
the sample being heard. This package holds libquarn, libkeel, the audio
platform under them and quarn-play, which plays audio files through them.")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME quarn-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_DESCRIPTION "audio render library for media players - development files
The headers, library links, CMake package and pkg-config files that hosts of
the Quarn audio render are built with.")
include(CPack)
