# Installs the kit as a library that an application builds against: the static libraries, their
# public headers under include/orvex, the Safari handler's shared library and its driver, a CMake
# package (find_package(Orvex) gives Orvex::OrvexKit, Orvex::OrvexCore and Orvex_RESOURCE_DIR) and a
# pkg-config file (orvex.pc, with the variable resourcedir).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ORVEX_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/orvex)
set(ORVEX_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Orvex)

install(TARGETS OrvexKit OrvexCore orvex_platform
  EXPORT OrvexTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${ORVEX_INSTALL_INCLUDEDIR})

# Headers keep their paths relative to the source tree, the form in which they include each
# other. Left out are the ones that only the kit's own sources use and that bring in the headers
# of a third-party library (FFmpeg, Cairo and Pango), the JSON field helpers, or the system's
# vectored-write type.
set(ORVEX_PRIVATE_HEADERS
  kit/recording/libav.hpp
  kit/recording/aac_encoder.hpp
  kit/recording/mark_text_layout.hpp
  kit/recording/case_names.hpp
  kit/drafts/json_fields.hpp
  platform/io_vectors.hpp)
foreach(dir platform OrvexCore kit/bridge kit/service kit/recording kit/drafts)
  file(GLOB headers RELATIVE ${PROJECT_SOURCE_DIR} CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/${dir}/*.hpp)
  list(REMOVE_ITEM headers ${ORVEX_PRIVATE_HEADERS})
  foreach(header IN LISTS headers)
    install(FILES ${header} DESTINATION ${ORVEX_INSTALL_INCLUDEDIR}/${dir})
  endforeach()
endforeach()

if(TARGET orvex-safari-extension)
  set_target_properties(orvex-safari-host PROPERTIES
    INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  install(TARGETS orvex-safari-extension orvex-safari-host
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES safari-extension/orvex_safari_extension.h
    DESTINATION ${ORVEX_INSTALL_INCLUDEDIR}/safari-extension)
endif()

# The resource folder with the bundle scripts, installed by OrvexCore/ under share/orvex. The
# package and the pkg-config file name it, so that an application can copy it beside its own
# programs and install it into its own prefix.
set(ORVEX_INSTALL_RESOURCEDIR ${CMAKE_INSTALL_DATADIR}/orvex/OrvexKit_OrvexCore.bundle)

install(EXPORT OrvexTargets NAMESPACE Orvex:: DESTINATION ${ORVEX_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/OrvexConfig.cmake.in
  ${PROJECT_BINARY_DIR}/OrvexConfig.cmake INSTALL_DESTINATION ${ORVEX_INSTALL_CMAKEDIR}
  PATH_VARS ORVEX_INSTALL_RESOURCEDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/OrvexConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/OrvexConfig.cmake ${PROJECT_BINARY_DIR}/OrvexConfigVersion.cmake
  DESTINATION ${ORVEX_INSTALL_CMAKEDIR})

# The pkg-config file finds the prefix from its own place, so the installed tree can be moved.
file(RELATIVE_PATH ORVEX_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${PROJECT_SOURCE_DIR}/cmake/orvex.pc.in ${PROJECT_BINARY_DIR}/orvex.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/orvex.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
