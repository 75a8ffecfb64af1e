# A Debian package of the installation (`make deb`): the program, the libraries, the
# filter module, the headers, the man page, the bash completion and whatever else
# the configured build installs (the GdkPixbuf loader, the Python module). Its
# dependencies are the ones dpkg-shlibdeps finds for the binaries it holds; the
# completion needs bash-completion, which it recommends. The licence (LICENSE) is its
# copyright file.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pcxfilter)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Import PCX and DCX pictures into Windows metafiles and images")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "pcxfilter runs a graphics import filter module for PCX pictures on a Windows"
  "stand-in platform of its own and writes what it imports as Windows metafiles,"
  "PNG, BMP, PPM, TIFF or PDF. The package also holds the host library with its"
  "C API, the platform library, the filter module and their headers.")
set(CPACK_PACKAGE_CONTACT "The pcxfilter authors")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS bash-completion)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# The shlibs file names the libraries; CPack notes that the filter module and the
# GdkPixbuf loader have no SONAME: they are plugins, opened by their paths.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
include(CPack)
