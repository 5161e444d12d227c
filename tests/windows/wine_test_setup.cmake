# The Windows build's tests run on this machine under Wine (Debian's wine64), in a prefix of the
# build's own that the fixture test wine_prefix makes afresh for each run of the suite.
set(QUARN_GOOGLETEST_SOURCES /usr/src/googletest CACHE PATH "GoogleTest's sources")
if(NOT EXISTS ${QUARN_GOOGLETEST_SOURCES}/CMakeLists.txt)
    message(FATAL_ERROR "the Windows tests build GoogleTest from its sources: install googletest")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${QUARN_GOOGLETEST_SOURCES} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
foreach(library gtest gtest_main)
    # Its own sources are not held to the project's warnings (it makes the GTest:: names itself).
    set_target_properties(${library} PROPERTIES COMPILE_OPTIONS "-w")
endforeach()

find_program(QUARN_WINE wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(NOT QUARN_WINE)
    message(FATAL_ERROR "the Windows tests run under Wine: install wine64")
endif()
set(QUARN_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
set(QUARN_WINE_RUN ${CMAKE_CURRENT_LIST_DIR}/wine_run.sh)
# Programs of this build that CTest starts run under Wine, in the build's prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR bash ${QUARN_WINE_RUN} ${QUARN_WINE} ${QUARN_WINE_PREFIX})

add_test(NAME wine_prefix
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/wine_prefix.sh create ${QUARN_WINE} ${QUARN_WINE_PREFIX})
set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine TIMEOUT 120)
add_test(NAME wine_prefix_end
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/wine_prefix.sh end ${QUARN_WINE} ${QUARN_WINE_PREFIX})
set_tests_properties(wine_prefix_end PROPERTIES FIXTURES_CLEANUP wine TIMEOUT 60)

# quarn_add_wine_test(target labels): the whole program as one test, in the Wine prefix.
function(quarn_add_wine_test target labels)
    add_test(NAME ${target} COMMAND ${target})
    set_tests_properties(${target} PROPERTIES
        TIMEOUT ${QUARN_TEST_TIMEOUT} LABELS "windows;${labels}" FIXTURES_REQUIRED wine)
endfunction()
