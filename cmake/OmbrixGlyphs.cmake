# Glyph resources of a user-interface folder. Every image is drawn here as a single-colour
# SVG glyph and rendered at build time to the PNG names the code uses, at 1x and @2x, then
# compiled into the Qt resource <name> (registered with Q_INIT_RESOURCE(<name>)).
#
#   ombrix_glyph_resources(<name> <source folder> [EXTRA <file relative to the folder>...])
#
# The source folder holds images.txt (one line per image: resource path, SVG file, size at
# 1x, colour #aarrggbb) and svg/. EXTRA files are copied into the resource as they are.
# Defines the OBJECT library ombrix_resources_<name>.
function(ombrix_glyph_resources name folder)
  cmake_parse_arguments(ARG "" "" "EXTRA" ${ARGN})
  set(out ${CMAKE_BINARY_DIR}/Resources/${name})
  set(lines)
  if(EXISTS ${folder}/images.txt)
    file(STRINGS ${folder}/images.txt lines REGEX "^[^#]")
  endif()
  set(pngs)
  set(svgs)
  set(entries "")
  foreach(line IN LISTS lines)
    separate_arguments(fields UNIX_COMMAND "${line}")
    list(GET fields 0 res)
    list(GET fields 1 svg)
    string(REGEX REPLACE "\\.png$" "@2x.png" res2 "${res}")
    list(APPEND pngs ${out}/${res} ${out}/${res2})
    list(APPEND svgs ${folder}/svg/${svg})
    string(APPEND entries "    <file>${res}</file>\n    <file>${res2}</file>\n")
  endforeach()
  list(REMOVE_DUPLICATES svgs)

  if(pngs)
    add_custom_command(OUTPUT ${pngs}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=offscreen
            $<TARGET_FILE:ombrix_svgrender> ${folder}/images.txt ${folder}/svg ${out}
    DEPENDS ombrix_svgrender ${folder}/images.txt ${svgs}
    COMMENT "Rendering the images of ${name}"
    VERBATIM)
  endif()

  set(extras)
  foreach(extra IN LISTS ARG_EXTRA)
    configure_file(${folder}/${extra} ${out}/${extra} COPYONLY)
    list(APPEND extras ${out}/${extra})
    string(APPEND entries "    <file>${extra}</file>\n")
  endforeach()

  file(WRITE ${out}/${name}.qrc.in "<RCC>\n  <qresource prefix=\"/\">\n${entries}  </qresource>\n</RCC>\n")
  configure_file(${out}/${name}.qrc.in ${out}/${name}.qrc COPYONLY)
  add_custom_command(OUTPUT ${out}/qrc_${name}.cpp
    COMMAND Qt5::rcc --name ${name} -o ${out}/qrc_${name}.cpp ${out}/${name}.qrc
    DEPENDS ${out}/${name}.qrc ${pngs} ${extras}
    WORKING_DIRECTORY ${out}
    VERBATIM)
  add_library(ombrix_resources_${name} OBJECT ${out}/qrc_${name}.cpp)
  target_link_libraries(ombrix_resources_${name} PRIVATE Qt5::Core)
  set_target_properties(ombrix_resources_${name} PROPERTIES AUTOMOC OFF AUTORCC OFF AUTOUIC OFF)
endfunction()

# Every subfolder <Sub> of <resource folder> that holds images.txt or extras.txt (one file name
# per line, copied as it is) becomes the resource <prefix>_<sub in lower case>, linked into
# <target>. Register each with Q_INIT_RESOURCE(<prefix>_<sub>).
function(ombrix_folder_resources target prefix folder)
  file(GLOB subs LIST_DIRECTORIES true CONFIGURE_DEPENDS ${folder}/*)
  foreach(sub IN LISTS subs)
    if(NOT IS_DIRECTORY ${sub})
      continue()
    endif()
    if(NOT EXISTS ${sub}/images.txt AND NOT EXISTS ${sub}/extras.txt)
      continue()
    endif()
    get_filename_component(subName ${sub} NAME)
    string(TOLOWER "${prefix}_${subName}" name)
    set(extras)
    if(EXISTS ${sub}/extras.txt)
      file(STRINGS ${sub}/extras.txt extras REGEX "^[^#]")
    endif()
    ombrix_glyph_resources(${name} ${sub} EXTRA ${extras})
    target_link_libraries(${target} PRIVATE ombrix_resources_${name})
  endforeach()
endfunction()
