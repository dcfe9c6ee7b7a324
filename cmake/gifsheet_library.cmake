# How the two libraries (image, gif) are built, found and installed.
#
# Public headers: every header of a library folder except the internal ones,
# which say "not a public header" in their opening comment. The public ones
# are linked into <build>/include/<folder>/ and that folder, not the source
# tree, is the include directory the libraries hand to whoever links them, so
# an internal header cannot be reached from outside, in the build tree or
# installed (<prefix>/include/gifsheet/<folder>/).
#
# Exported symbols of a shared build: the linker version script
# <build>/exports/gifsheet.map names the functions the public headers declare
# and makes every other symbol local, so nothing internal (the heap seam, the
# C++ helpers, the standard library's template instantiations) leaves the
# library. tests/install checks the exported set against the headers.
include(GNUInstallDirs)

set(GIFSHEET_INCLUDE_DIR "${PROJECT_BINARY_DIR}/include")
set(GIFSHEET_EXPORT_MAP "${PROJECT_BINARY_DIR}/exports/gifsheet.map")
# The headers of earlier configure runs go; the libraries link theirs again
# below.
file(REMOVE_RECURSE "${GIFSHEET_INCLUDE_DIR}")
file(MAKE_DIRECTORY "${PROJECT_BINARY_DIR}/exports")
set_property(GLOBAL PROPERTY GIFSHEET_PUBLIC_HEADERS "")

# gifsheet_public_headers(FOLDER OUT): the public headers of FOLDER (a
# library folder of the source tree), as paths relative to the source root.
function(gifsheet_public_headers folder out)
  file(GLOB headers CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${folder}/*.h")
  list(SORT headers)
  set(public "")
  foreach(header IN LISTS headers)
    file(STRINGS "${header}" opening LIMIT_COUNT 12)
    list(JOIN opening " " opening)
    string(REGEX REPLACE "[ \t]+(\\*|//)[ \t]*" " " opening "${opening}")
    if(NOT opening MATCHES "not a public header")
      file(RELATIVE_PATH name "${PROJECT_SOURCE_DIR}" "${header}")
      list(APPEND public "${name}")
    endif()
  endforeach()
  set(${out} "${public}" PARENT_SCOPE)
endfunction()

# gifsheet_library(TARGET): the rules every library of the project shares;
# TARGET is built from the folder of the calling CMakeLists.txt.
function(gifsheet_library target)
  file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  gifsheet_public_headers("${folder}" headers)
  file(MAKE_DIRECTORY "${GIFSHEET_INCLUDE_DIR}/${folder}")
  foreach(header IN LISTS headers)
    file(CREATE_LINK "${PROJECT_SOURCE_DIR}/${header}" "${GIFSHEET_INCLUDE_DIR}/${header}"
         SYMBOLIC COPY_ON_ERROR)
    install(FILES "${PROJECT_SOURCE_DIR}/${header}"
            DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/gifsheet/${folder}")
  endforeach()
  set_property(GLOBAL APPEND PROPERTY GIFSHEET_PUBLIC_HEADERS ${headers})

  add_library(gifsheet::${target} ALIAS ${target})
  # The library's own sources see the source tree first, internal headers
  # included; whoever links it sees the public headers alone.
  target_include_directories(${target}
    PRIVATE "${PROJECT_SOURCE_DIR}"
    PUBLIC "$<BUILD_INTERFACE:${GIFSHEET_INCLUDE_DIR}>"
           "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/gifsheet>")
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME "gifsheet-${target}"
    EXPORT_NAME ${target}
    POSITION_INDEPENDENT_CODE ON
    VERSION "${PROJECT_VERSION}"
    SOVERSION "${PROJECT_VERSION_MAJOR}")
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "STATIC_LIBRARY" AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    # The sources are C++: a program linked by the C compiler needs the C++
    # run-time library the archive's objects refer to (a shared library
    # carries it as a dependency of its own), and the maths library too.
    target_link_libraries(${target} INTERFACE "$<$<LINK_LANGUAGE:C>:stdc++>"
                                              "$<$<LINK_LANGUAGE:C>:m>")
  endif()
  if(type STREQUAL "SHARED_LIBRARY")
    target_link_options(${target} PRIVATE "LINKER:--version-script=${GIFSHEET_EXPORT_MAP}"
                        "LINKER:--as-needed")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${GIFSHEET_EXPORT_MAP}")
    if(NOT SHEET_SANITIZE AND NOT SHEET_FUZZ)
      target_link_options(${target} PRIVATE "LINKER:--no-undefined")
    endif()
  endif()
  install(TARGETS ${target} EXPORT gifsheetTargets
    ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}"
    LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
    RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
endfunction()

# gifsheet_write_export_map(): writes GIFSHEET_EXPORT_MAP from the public
# headers of every library defined so far. A declaration starts at the
# beginning of a line with its return type and ends with ");" (the headers'
# style); typedefs, macros, comments and indented lines are not declarations.
function(gifsheet_write_export_map)
  get_property(headers GLOBAL PROPERTY GIFSHEET_PUBLIC_HEADERS)
  set(names "")
  foreach(header IN LISTS headers)
    file(STRINGS "${PROJECT_SOURCE_DIR}/${header}" lines)
    foreach(line IN LISTS lines)
      if(line MATCHES "^(typedef|static|#|struct|enum|union|extern \"C\")")
        continue()
      endif()
      if(line MATCHES "^[A-Za-z_][A-Za-z0-9_ ]*[ *]([A-Za-z_][A-Za-z0-9_]*)\\(")
        list(APPEND names "${CMAKE_MATCH_1}")
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES names)
  list(SORT names)
  list(JOIN names ";\n    " global)
  file(WRITE "${GIFSHEET_EXPORT_MAP}.new"
    "/* Generated from the public headers: their functions, and nothing else. */\n"
    "{\n  global:\n    ${global};\n  local:\n    *;\n};\n")
  # Rewritten only when it changes, so an unchanged list relinks nothing.
  file(COPY_FILE "${GIFSHEET_EXPORT_MAP}.new" "${GIFSHEET_EXPORT_MAP}" ONLY_IF_DIFFERENT)
  file(REMOVE "${GIFSHEET_EXPORT_MAP}.new")
endfunction()
