# Extra link dependencies and generated resources of ombrix_imaging.

# Colour management: Little CMS, the built-in profiles, the X11 display profile.
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
target_link_libraries(ombrix_imaging PUBLIC PkgConfig::LCMS2 PRIVATE ombrix_resources_icc PkgConfig::XCB)

# File readers and writers: LibRaw (thread-safe libraw_r) for camera RAW files, OpenEXR (its C
# interface for headers, its C++ interface for pixels) for OpenEXR files.
target_link_libraries(ombrix_imaging PUBLIC PkgConfig::LIBRAW OpenEXR::OpenEXR OpenEXR::OpenEXRCore)

# libjpeg checks that a JPEG's coded data (also inside TIFF strips) holds its whole picture
# before Qt decodes it; libtiff reads a TIFF's directory for that check as Qt's TIFF reader,
# which uses the same library, reads it.
find_package(TIFF REQUIRED)
target_link_libraries(ombrix_imaging PRIVATE JPEG::JPEG TIFF::TIFF)

# The RAW decoder: LibRaw runs in ombrix-raw-decoder, a process of its own that Image::loadRawImage
# starts for each file. It lands next to the program in the build tree and is installed in the
# GNU libexec folder. The build tree's tests, benchmarks and fuzzers link
# ombrix_raw_decoder_build_path, which names its build path; nothing installed carries that path.
add_executable(ombrix-raw-decoder ${CMAKE_CURRENT_SOURCE_DIR}/RawDecoderMain.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Dcraw2.cpp ${CMAKE_CURRENT_SOURCE_DIR}/MemoryCheck.cpp)
target_include_directories(ombrix-raw-decoder PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(ombrix-raw-decoder PRIVATE Qt5::Core PkgConfig::LIBRAW)
set_target_properties(ombrix-raw-decoder PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
install(TARGETS ombrix-raw-decoder RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR})
add_dependencies(ombrix_imaging ombrix-raw-decoder)
file(RELATIVE_PATH OMBRIX_LIBEXEC_FROM_BIN ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBEXECDIR})
set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/RawDecoderProcess.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  OMBRIX_LIBEXEC_FROM_BIN="${OMBRIX_LIBEXEC_FROM_BIN}")
add_library(ombrix_raw_decoder_build_path OBJECT ${CMAKE_CURRENT_SOURCE_DIR}/RawDecoderBuildPath.cpp)
target_link_libraries(ombrix_raw_decoder_build_path PRIVATE ombrix_imaging)
target_compile_definitions(ombrix_raw_decoder_build_path PRIVATE
  OMBRIX_RAW_DECODER_BUILD_PATH="$<TARGET_FILE:ombrix-raw-decoder>")

# zlib measures what a PNG's profile and text chunks unpack to before ExifTool reads them.
target_link_libraries(ombrix_imaging PRIVATE ZLIB::ZLIB)
