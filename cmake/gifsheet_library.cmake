# How the two libraries (image, gif) are built, found and installed.
#
# Public headers: every header of a library folder itself; the internal ones
# live in its internal/ folder (gif/internal/, image/internal/), which is
# never installed, linked or read for exports. The public ones are linked into <build>/include/<folder>/ and that folder, not the source
# tree, is the include directory the libraries hand to whoever links them, so
# an internal header cannot be reached from outside, in the build tree or
# installed (<prefix>/include/gifsheet/<folder>/).
#
# Exported symbols of a shared build: the functions the public headers
# declare, and nothing else, so nothing internal (the heap seam, the C++
# helpers, the standard library's template instantiations) leaves the
# library. Each platform's linker is told so in its own terms, all written
# from the same list of names into <build>/exports/: an ELF system's linker
# the version script gifsheet.map (every other symbol local), Windows the
# module definition file <folder>.def of each DLL (its EXPORTS alone leave
# it), macOS the symbol list gifsheet.exp. tests/install checks the exported
# set against the headers.
include(GNUInstallDirs)

set(GIFSHEET_INCLUDE_DIR "${PROJECT_BINARY_DIR}/include")
set(GIFSHEET_EXPORTS "${PROJECT_BINARY_DIR}/exports")
set(GIFSHEET_EXPORT_MAP "${GIFSHEET_EXPORTS}/gifsheet.map")
# The headers of earlier configure runs go; the libraries link theirs again
# below.
file(REMOVE_RECURSE "${GIFSHEET_INCLUDE_DIR}")
file(MAKE_DIRECTORY "${PROJECT_BINARY_DIR}/exports")
set_property(GLOBAL PROPERTY GIFSHEET_PUBLIC_HEADERS "")

# gifsheet_public_headers(FOLDER OUT): the public headers of FOLDER (a
# library folder of the source tree), as paths relative to the source root:
# the headers of the folder itself, not of its internal/ folder.
function(gifsheet_public_headers folder out)
  file(GLOB headers CONFIGURE_DEPENDS RELATIVE "${PROJECT_SOURCE_DIR}"
       "${PROJECT_SOURCE_DIR}/${folder}/*.h")
  list(SORT headers)
  set(${out} "${headers}" PARENT_SCOPE)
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
    gifsheet_export_public(${target} "${folder}")
  endif()
  install(TARGETS ${target} EXPORT gifsheetTargets
    ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}"
    LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
    RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
endfunction()

# gifsheet_export_public(TARGET EXPORTS): makes the shared library TARGET
# export the functions of the public headers of EXPORTS alone (a library
# folder, or "gifsheet" for all of them together), and refuse to link with a
# symbol left undefined, each in the terms of the platform's linker.
function(gifsheet_export_public target exports)
  if(WIN32)
    # A DLL never links with an undefined symbol.
    target_sources(${target} PRIVATE "${GIFSHEET_EXPORTS}/${exports}.def")
  elseif(APPLE)
    # The linker refuses undefined symbols unless told otherwise.
    target_link_options(${target} PRIVATE
                        "LINKER:-exported_symbols_list,${GIFSHEET_EXPORTS}/gifsheet.exp")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${GIFSHEET_EXPORTS}/gifsheet.exp")
  else()
    target_link_options(${target} PRIVATE "LINKER:--version-script=${GIFSHEET_EXPORT_MAP}"
                        "LINKER:--as-needed")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${GIFSHEET_EXPORT_MAP}")
    # The sanitizers' run-time library is found when the program starts.
    if(NOT SHEET_SANITIZE AND NOT SHEET_FUZZ)
      target_link_options(${target} PRIVATE "LINKER:--no-undefined")
    endif()
  endif()
endfunction()

# gifsheet_write_export_file(FILE TEXT): FILE holds TEXT, rewritten only when
# it changes, so an unchanged list relinks nothing.
function(gifsheet_write_export_file file text)
  file(WRITE "${file}.new" "${text}")
  file(COPY_FILE "${file}.new" "${file}" ONLY_IF_DIFFERENT)
  file(REMOVE "${file}.new")
endfunction()

# gifsheet_write_export_map(): writes the export lists of every library
# defined so far from their public headers. A declaration starts at the
# beginning of a line with its return type and ends with ");" (the headers'
# style); typedefs, macros, comments and indented lines are not declarations.
function(gifsheet_write_export_map)
  get_property(headers GLOBAL PROPERTY GIFSHEET_PUBLIC_HEADERS)
  set(names "")
  set(folders "")
  foreach(header IN LISTS headers)
    get_filename_component(folder "${header}" DIRECTORY)
    list(APPEND folders "${folder}")
    file(STRINGS "${PROJECT_SOURCE_DIR}/${header}" lines)
    foreach(line IN LISTS lines)
      if(line MATCHES "^(typedef|static|#|struct|enum|union|extern \"C\")")
        continue()
      endif()
      if(line MATCHES "^[A-Za-z_][A-Za-z0-9_ ]*[ *]([A-Za-z_][A-Za-z0-9_]*)\\(")
        list(APPEND names "${CMAKE_MATCH_1}")
        list(APPEND names_${folder} "${CMAKE_MATCH_1}")
      endif()
    endforeach()
  endforeach()
  set(generated "Generated from the public headers: their functions, and nothing else.")
  list(REMOVE_DUPLICATES folders)
  list(APPEND folders gifsheet)
  set(names_gifsheet "${names}")
  foreach(folder IN LISTS folders)
    list(REMOVE_DUPLICATES names_${folder})
    list(SORT names_${folder})
    list(JOIN names_${folder} "\n  " exports)
    gifsheet_write_export_file("${GIFSHEET_EXPORTS}/${folder}.def"
                               "; ${generated}\nEXPORTS\n  ${exports}\n")
  endforeach()
  list(JOIN names_gifsheet ";\n    " global)
  gifsheet_write_export_file("${GIFSHEET_EXPORT_MAP}"
    "/* ${generated} */\n{\n  global:\n    ${global};\n  local:\n    *;\n};\n")
  # Mach-O names carry a leading underscore.
  list(TRANSFORM names_gifsheet PREPEND "_")
  list(JOIN names_gifsheet "\n" symbols)
  gifsheet_write_export_file("${GIFSHEET_EXPORTS}/gifsheet.exp" "# ${generated}\n${symbols}\n")
endfunction()
