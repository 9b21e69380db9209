# The project version, from project(), as a header for the plug-in's version
# note and for fchost; and the reader of that note.
configure_file(${CMAKE_SOURCE_DIR}/src/version/fc_version.h.in
  ${CMAKE_BINARY_DIR}/generated/fc_version.h @ONLY)

add_library(fc_version STATIC
  ${CMAKE_SOURCE_DIR}/src/version/version_note.cc
  ${CMAKE_SOURCE_DIR}/src/version/loaded_version.cc)
target_include_directories(fc_version PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(fc_version PUBLIC ${CMAKE_DL_LIBS})
target_compile_options(fc_version PRIVATE ${FC_WARNINGS})
