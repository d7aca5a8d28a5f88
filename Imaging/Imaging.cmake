# Extra link dependencies and generated resources of ombrix_imaging.

# Colour management: Little CMS, the built-in profiles, the X11 display profile.
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
target_link_libraries(ombrix_imaging PUBLIC PkgConfig::LCMS2 PRIVATE ombrix_resources_icc PkgConfig::XCB)

# File readers and writers: LibRaw (thread-safe libraw_r) for camera RAW files, OpenEXR (its C
# interface for headers, its C++ interface for pixels) for OpenEXR files.
target_link_libraries(ombrix_imaging PUBLIC PkgConfig::LIBRAW OpenEXR::OpenEXR OpenEXR::OpenEXRCore)
