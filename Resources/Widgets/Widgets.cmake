# Style sheet, style images and icons of the widget toolkit. Every image is drawn here as a
# single-colour SVG glyph and rendered at build time to the PNG names the style sheet and
# the widgets use, at 1x and @2x, then compiled into the Qt resource "widgets".
set(OMBRIX_WIDGETS_RES ${PROJECT_SOURCE_DIR}/Resources/Widgets)
set(OMBRIX_WIDGETS_OUT ${CMAKE_BINARY_DIR}/Resources/widgets)

add_executable(ombrix_svgrender ${PROJECT_SOURCE_DIR}/Resources/tools/SvgRender.cpp)
target_link_libraries(ombrix_svgrender PRIVATE Qt5::Svg Qt5::Gui)
set_target_properties(ombrix_svgrender PROPERTIES AUTOMOC OFF AUTORCC OFF AUTOUIC OFF)

# One line per image: resource path, SVG source, size in pixels at 1x, colour (#aarrggbb).
file(STRINGS ${OMBRIX_WIDGETS_RES}/images.txt OMBRIX_WIDGETS_IMAGE_LINES REGEX "^[^#]")
set(OMBRIX_WIDGETS_PNGS)
set(OMBRIX_WIDGETS_SVGS)
set(OMBRIX_WIDGETS_QRC_ENTRIES "")
foreach(line IN LISTS OMBRIX_WIDGETS_IMAGE_LINES)
  separate_arguments(fields UNIX_COMMAND "${line}")
  list(GET fields 0 res)
  list(GET fields 1 svg)
  string(REGEX REPLACE "\\.png$" "@2x.png" res2 "${res}")
  list(APPEND OMBRIX_WIDGETS_PNGS ${OMBRIX_WIDGETS_OUT}/${res} ${OMBRIX_WIDGETS_OUT}/${res2})
  list(APPEND OMBRIX_WIDGETS_SVGS ${OMBRIX_WIDGETS_RES}/svg/${svg})
  string(APPEND OMBRIX_WIDGETS_QRC_ENTRIES "    <file>${res}</file>\n    <file>${res2}</file>\n")
endforeach()
list(REMOVE_DUPLICATES OMBRIX_WIDGETS_SVGS)

add_custom_command(OUTPUT ${OMBRIX_WIDGETS_PNGS}
  COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=offscreen
          $<TARGET_FILE:ombrix_svgrender> ${OMBRIX_WIDGETS_RES}/images.txt ${OMBRIX_WIDGETS_RES}/svg
          ${OMBRIX_WIDGETS_OUT}
  DEPENDS ombrix_svgrender ${OMBRIX_WIDGETS_RES}/images.txt ${OMBRIX_WIDGETS_SVGS}
  COMMENT "Rendering the style images and icons"
  VERBATIM)

configure_file(${OMBRIX_WIDGETS_RES}/Style.css ${OMBRIX_WIDGETS_OUT}/Style.css COPYONLY)
file(WRITE ${OMBRIX_WIDGETS_OUT}/widgets.qrc.in
  "<RCC>\n  <qresource prefix=\"/\">\n    <file>Style.css</file>\n${OMBRIX_WIDGETS_QRC_ENTRIES}  </qresource>\n</RCC>\n")
configure_file(${OMBRIX_WIDGETS_OUT}/widgets.qrc.in ${OMBRIX_WIDGETS_OUT}/widgets.qrc COPYONLY)
add_custom_command(OUTPUT ${OMBRIX_WIDGETS_OUT}/qrc_widgets.cpp
  COMMAND Qt5::rcc --name widgets -o ${OMBRIX_WIDGETS_OUT}/qrc_widgets.cpp ${OMBRIX_WIDGETS_OUT}/widgets.qrc
  DEPENDS ${OMBRIX_WIDGETS_OUT}/widgets.qrc ${OMBRIX_WIDGETS_OUT}/Style.css ${OMBRIX_WIDGETS_PNGS}
  WORKING_DIRECTORY ${OMBRIX_WIDGETS_OUT}
  VERBATIM)

# Linked into ombrix_widgets; registered with Q_INIT_RESOURCE(widgets) (Widgets/WidgetResources.cpp).
add_library(ombrix_resources_widgets OBJECT ${OMBRIX_WIDGETS_OUT}/qrc_widgets.cpp)
target_link_libraries(ombrix_resources_widgets PRIVATE Qt5::Core)
set_target_properties(ombrix_resources_widgets PROPERTIES AUTOMOC OFF AUTORCC OFF AUTOUIC OFF)
