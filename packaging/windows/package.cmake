# make windows-package: the portable ZIP and the installer of the Windows programs, in the build
# folder. Both ship the same stripped programs with the README, the licence and the third-party
# notices; the programs in bin/ keep their debug information for a debugger.
find_program(KTR_MAKENSIS makensis)

set(KTR_PACKAGE_NAME talvor-ktr-${PROJECT_VERSION}-win64)
set(KTR_PACKAGE_ZIP ${PROJECT_BINARY_DIR}/${KTR_PACKAGE_NAME}.zip)
set(KTR_PACKAGE_SETUP ${PROJECT_BINARY_DIR}/${KTR_PACKAGE_NAME}-setup.exe)
set(stage ${PROJECT_BINARY_DIR}/package)
set(shipped talvor-ktr.exe ktr.exe README.txt LICENSE.txt THIRD-PARTY-NOTICES.txt)
list(TRANSFORM shipped PREPEND ${stage}/ OUTPUT_VARIABLE staged)

set(to_windows ${CMAKE_CURRENT_LIST_DIR}/text-for-windows.cmake)
add_custom_command(OUTPUT ${staged}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}
  COMMAND ${CMAKE_STRIP} -o ${stage}/talvor-ktr.exe $<TARGET_FILE:talvor-ktr>
  COMMAND ${CMAKE_STRIP} -o ${stage}/ktr.exe $<TARGET_FILE:ktr>
  COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/README.md -DOUT=${stage}/README.txt
          -P ${to_windows}
  COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/LICENSE -DOUT=${stage}/LICENSE.txt
          -P ${to_windows}
  COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/THIRD-PARTY-NOTICES
          -DOUT=${stage}/THIRD-PARTY-NOTICES.txt -P ${to_windows}
  DEPENDS talvor-ktr ktr ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
          ${PROJECT_SOURCE_DIR}/THIRD-PARTY-NOTICES ${to_windows}
  VERBATIM)

add_custom_command(OUTPUT ${KTR_PACKAGE_ZIP}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${KTR_PACKAGE_ZIP}
  COMMAND ${CMAKE_COMMAND} -E tar cf ${KTR_PACKAGE_ZIP} --format=zip -- ${shipped}
  WORKING_DIRECTORY ${stage}
  DEPENDS ${staged}
  VERBATIM)

# makensis wants four numbers for the installer's own version record.
set(version4 ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
foreach(part PATCH TWEAK)
  if("${PROJECT_VERSION_${part}}" STREQUAL "")
    string(APPEND version4 .0)
  else()
    string(APPEND version4 .${PROJECT_VERSION_${part}})
  endif()
endforeach()
set(nsi ${CMAKE_CURRENT_LIST_DIR}/talvor-ktr.nsi)
add_custom_command(OUTPUT ${KTR_PACKAGE_SETUP}
  COMMAND ${KTR_MAKENSIS} -V2 -DVERSION=${PROJECT_VERSION} -DVERSION4=${version4}
          -DSTAGE=${stage} -DOUTFILE=${KTR_PACKAGE_SETUP} ${nsi}
  DEPENDS ${staged} ${nsi} ${PROJECT_SOURCE_DIR}/resources/talvor-ktr.ico
  VERBATIM)

if(KTR_MAKENSIS)
  add_custom_target(windows-package DEPENDS ${KTR_PACKAGE_ZIP} ${KTR_PACKAGE_SETUP})
else()
  add_custom_target(windows-package
    COMMAND ${CMAKE_COMMAND} -E echo
            "makensis was not found: install the Debian package nsis (make windows-package does)"
    COMMAND ${CMAKE_COMMAND} -E false
    VERBATIM)
endif()
