# Install layout (all relative to CMAKE_INSTALL_PREFIX, so that the Debian
# package, installed under /usr, and `cmake --install --prefix DIR` agree):
#   bin/fchost
#   <FC_INSTALL_PLUGINDIR>/feedercabinet.so and the host framework stand-in
#     libhostframework.so, a private library that fchost and the plug-in need
#   share/doc/feedercabinet/  README.md, examples, copyright, changelog.gz
#   share/doc/feedercabinet/docs/  the guides, where README.md's links find them
#   share/man/man1/fchost.1.gz
include(GNUInstallDirs)
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(fc_default_plugindir lib/${CMAKE_LIBRARY_ARCHITECTURE}/feedercabinet)
else()
  set(fc_default_plugindir lib/feedercabinet)
endif()
set(FC_INSTALL_PLUGINDIR ${fc_default_plugindir} CACHE STRING
  "Directory of the installed plug-in, relative to the install prefix")
foreach(dir FC_INSTALL_PLUGINDIR CMAKE_INSTALL_BINDIR CMAKE_INSTALL_DOCDIR CMAKE_INSTALL_MANDIR)
  if(IS_ABSOLUTE "${${dir}}")
    message(FATAL_ERROR "${dir} (${${dir}}) must be relative to the install prefix: an installed "
      "fchost finds the plug-in by the path from its own directory")
  endif()
endforeach()

set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
string(REGEX REPLACE "^/" "" FC_PACKAGE_PREFIX ${CPACK_PACKAGING_INSTALL_PREFIX})
file(RELATIVE_PATH FC_PLUGIN_DIR_FROM_BINDIR /${CMAKE_INSTALL_BINDIR} /${FC_INSTALL_PLUGINDIR})
configure_file(${CMAKE_CURRENT_LIST_DIR}/fc_install_layout.h.in
  ${CMAKE_BINARY_DIR}/generated/fc_install_layout.h @ONLY)

if(TARGET fchost)
  # Private libraries are found from the binaries' own place, wherever the
  # prefix puts them.
  set_target_properties(fchost PROPERTIES INSTALL_RPATH "$ORIGIN/${FC_PLUGIN_DIR_FROM_BINDIR}")
  install(TARGETS fchost RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
set_target_properties(feedercabinet_plugin PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS feedercabinet_plugin hostframework LIBRARY DESTINATION ${FC_INSTALL_PLUGINDIR})

# Debian wants these two compressed, without a time stamp in the header.
set(fc_compressed ${CMAKE_BINARY_DIR}/compressed)
foreach(doc fchost.1 changelog)
  add_custom_command(OUTPUT ${fc_compressed}/${doc}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${fc_compressed}
    COMMAND sh -c "gzip -9nc < \"$0\" > \"$1\"" ${CMAKE_SOURCE_DIR}/docs/${doc}
      ${fc_compressed}/${doc}.gz
    DEPENDS ${CMAKE_SOURCE_DIR}/docs/${doc} VERBATIM)
endforeach()
add_custom_target(fc_compressed_docs ALL
  DEPENDS ${fc_compressed}/fchost.1.gz ${fc_compressed}/changelog.gz)

install(FILES ${fc_compressed}/fchost.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md docs/copyright ${fc_compressed}/changelog.gz examples/settings.json
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES examples/ini/feedercabinet.ini DESTINATION ${CMAKE_INSTALL_DOCDIR}/ini)
install(FILES docs/operators.md docs/integrators.md docs/benchmarks.md docs/design.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)

# `cpack` (or `cpack -G DEB`) in the build tree: feedercabinet_<version>_<arch>.deb.
set(FC_PACKAGE_MAINTAINER "feedercabinet project <feedercabinet@example.org>" CACHE STRING
  "Maintainer field of the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME feedercabinet)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${FC_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "SNMPv2c/SNMPv3 power feeder cabinet driver plug-in and host program")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "\
feedercabinet.so is a device-driver plug-in for a site-monitoring host. Each
device polls a power feeder cabinet over SNMPv2c or SNMPv3, decodes 116
values into a 739-byte record, hands every fresh record to the host and
evaluates threshold and report rules from per-model INI files or JSON
settings.
.
fchost loads the plug-in like a host does and shows the records it
publishes, names every failure in words, and checks a whole site of
cabinets at once; with snmpd installed it can also serve a simulated
cabinet on the loopback interface.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# snmpd serves the simulated cabinet; snmp brings net-snmp's own tools
# (snmpbulkwalk, snmpget) for looking at a cabinet beside fchost.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "snmpd, snmp")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)

if(TARGET package_itest)
  target_compile_definitions(package_itest PRIVATE FC_CPACK_COMMAND="${CMAKE_CPACK_COMMAND}")
endif()
