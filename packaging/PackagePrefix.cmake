# Run by CPack before it builds a package (CPACK_PRE_BUILD_SCRIPTS): the
# programs look for what they load while they run (vorconvert's decoder
# modules) under the prefix they were built for, so a package installs
# under that same prefix or its programs would not find them. A build for
# another prefix (cmake --install's /usr/local) still gives a package, with
# this warning.
if(NOT CPACK_TIFF2VOR_BUILT_FOR STREQUAL CPACK_PACKAGING_INSTALL_PREFIX)
  message(WARNING
    "this build's programs are for ${CPACK_TIFF2VOR_BUILT_FOR}, the package installs them into "
    "${CPACK_PACKAGING_INSTALL_PREFIX}: configure the package's build with "
    "-DCMAKE_INSTALL_PREFIX=${CPACK_PACKAGING_INSTALL_PREFIX} for a package whose vorconvert "
    "finds its modules")
endif()
