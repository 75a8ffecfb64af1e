# Run by the install: pcxfilter/_build.py names the host library where this
# installation puts it, under the prefix the installation is made with (also that of
# `cmake --install --prefix`), without DESTDIR, which only stages it; and the
# project's version.
foreach(dir PYTHON_DIR LIBDIR)
  if(NOT IS_ABSOLUTE "${${dir}}")
    set(${dir} "${CMAKE_INSTALL_PREFIX}/${${dir}}")
  endif()
endforeach()
set(build "$ENV{DESTDIR}${PYTHON_DIR}/pcxfilter/_build.py")
message(STATUS "Installing: ${build}")
file(WRITE "${build}" "LIBRARY = \"${LIBDIR}/${LIBRARY_NAME}\"\nVERSION = \"${VERSION}\"\n")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${build}")
