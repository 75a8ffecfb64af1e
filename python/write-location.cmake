# Run by the install: pcxfilter/_location.py names the host library where this
# installation puts it, under the prefix the installation is made with (also that of
# `cmake --install --prefix`), without DESTDIR, which only stages it.
foreach(dir PYTHON_DIR LIBDIR)
  if(NOT IS_ABSOLUTE "${${dir}}")
    set(${dir} "${CMAKE_INSTALL_PREFIX}/${${dir}}")
  endif()
endforeach()
set(location "$ENV{DESTDIR}${PYTHON_DIR}/pcxfilter/_location.py")
message(STATUS "Installing: ${location}")
file(WRITE "${location}" "LIBRARY = \"${LIBDIR}/${LIBRARY_NAME}\"\n")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${location}")
