# Testing the Windows build: GoogleTest built by the cross compiler from the sources Debian ships
# (package googletest), and every test program run under wine through the cross-compiling
# emulator, in a wine prefix inside this build tree.
set(KTR_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources to build")
if(NOT EXISTS ${KTR_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources in ${KTR_GOOGLETEST_SOURCE_DIR}: install the "
                      "Debian package googletest, or configure with -DKTR_BUILD_TESTS=OFF")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(${KTR_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

find_program(KTR_WINE wine)
if(KTR_WINE)
  set(KTR_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
  # Runs a Windows program of this build: ${KTR_WINE_RUN} program.exe arguments...
  set(KTR_WINE_RUN bash ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${KTR_WINE_PREFIX})
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KTR_WINE_RUN})
  # Tests are listed when ctest starts rather than at every build, so that building needs no
  # wine; the first listing also makes the prefix, which takes a while.
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
  set(KTR_GTEST_DISCOVERY DISCOVERY_TIMEOUT 300)
else()
  message(WARNING "wine was not found, so the Windows tests are neither built nor registered "
                  "(install the Debian packages wine and wine64)")
endif()
