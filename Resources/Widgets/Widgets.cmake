# Style sheet, style images and icons of the widget toolkit (resource "widgets").
add_executable(ombrix_svgrender ${PROJECT_SOURCE_DIR}/Resources/tools/SvgRender.cpp)
target_link_libraries(ombrix_svgrender PRIVATE Qt5::Svg Qt5::Gui)
set_target_properties(ombrix_svgrender PROPERTIES AUTOMOC OFF AUTORCC OFF AUTOUIC OFF)

include(${PROJECT_SOURCE_DIR}/cmake/OmbrixGlyphs.cmake)
ombrix_glyph_resources(widgets ${PROJECT_SOURCE_DIR}/Resources/Widgets EXTRA Style.css)
