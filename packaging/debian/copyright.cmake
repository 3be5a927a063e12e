# The Debian package's machine-readable copyright file, made from LICENSE and THIRD-PARTY-NOTICES
# so that the licence and the notices each stay in one file: the notices' header paragraph, then
# Talvor-KTR's own files under the licence, then the notices' other paragraphs.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/THIRD-PARTY-NOTICES)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
file(READ ${PROJECT_SOURCE_DIR}/THIRD-PARTY-NOTICES notices)

string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" holder "${license}")
if(NOT holder)
  message(FATAL_ERROR "LICENSE names no copyright holder")
endif()
set(holder "${CMAKE_MATCH_1}")

# A field's continuation lines begin with a space, and an empty line is written as " .".
string(STRIP "${license}" license)
string(REPLACE "\n" "\n " license_field "\n${license}")
# Twice, for empty lines that follow each other.
string(REPLACE "\n \n" "\n .\n" license_field "${license_field}")
string(REPLACE "\n \n" "\n .\n" license_field "${license_field}")

string(FIND "${notices}" "\n\n" end_of_header)
string(SUBSTRING "${notices}" 0 ${end_of_header} header)
math(EXPR rest_start "${end_of_header} + 2")
string(SUBSTRING "${notices}" ${rest_start} -1 rest)

file(WRITE ${PROJECT_BINARY_DIR}/debian/copyright
     "${header}\n\nFiles: *\nCopyright: ${holder}\nLicense: MIT${license_field}\n\n${rest}")
install(FILES ${PROJECT_BINARY_DIR}/debian/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/talvor-ktr)
