# The Debian package of the program (cpack -G DEB in the build folder): everything the
# install rules place, under /usr, with its dependencies computed by dpkg-shlibdeps from the
# binaries. Debian wants the changelog and the manual page compressed, without time stamps.
find_program(VERDAN_GZIP gzip REQUIRED)
set(VERDAN_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(VERDAN_COMPRESSED_DIR ${CMAKE_BINARY_DIR}/compressed)

function(verdan_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VERDAN_COMPRESSED_DIR}
    COMMAND ${VERDAN_GZIP} -9 -n -c ${source} > ${output}
    DEPENDS ${source} VERBATIM)
endfunction()

verdan_gzip(${PROJECT_SOURCE_DIR}/data/verdan.1 ${VERDAN_COMPRESSED_DIR}/verdan.1.gz)
verdan_gzip(${VERDAN_PACKAGING_DIR}/changelog ${VERDAN_COMPRESSED_DIR}/changelog.gz)
add_custom_target(verdan_compressed_docs ALL
  DEPENDS ${VERDAN_COMPRESSED_DIR}/verdan.1.gz ${VERDAN_COMPRESSED_DIR}/changelog.gz)

install(FILES ${VERDAN_COMPRESSED_DIR}/verdan.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The port bench's manual page.
verdan_gzip(${PROJECT_SOURCE_DIR}/data/verdan-bench.1 ${VERDAN_COMPRESSED_DIR}/verdan-bench.1.gz)
add_custom_target(verdan_bench_compressed_docs ALL DEPENDS ${VERDAN_COMPRESSED_DIR}/verdan-bench.1.gz)
install(FILES ${VERDAN_COMPRESSED_DIR}/verdan-bench.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${VERDAN_PACKAGING_DIR}/copyright ${VERDAN_COMPRESSED_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${PROJECT_NAME})
install(FILES ${VERDAN_PACKAGING_DIR}/lintian-overrides RENAME ${PROJECT_NAME}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "The VERDAN developers <verdan@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "transmitter and receiver of serial pulses over the LPT port")
# The summary becomes the first line of the package's description, this text the rest.
set(CPACK_PACKAGE_DESCRIPTION "VERDAN demonstrates a transmitter and a receiver of serial pulses over the
PC parallel (LPT) port. Its one window, with all its texts in Russian, holds
a receiver group, a transmitter group and a row of commands.
.
Two copies run side by side on one port, one sending and one receiving. On
Linux they share a virtual parallel port that lives in a private folder of
the user.")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${VERDAN_AUTHOR_URL})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
