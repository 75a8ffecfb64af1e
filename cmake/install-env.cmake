# Run last by the install: the shell lines that let programs find an installation
# outside the folders they search by default (the program on PATH, the Python module
# on PYTHONPATH, the GdkPixbuf loader through the cache the install wrote, the MIME
# types of DCX and PCX files, without which a DCX thumbnail fails, under
# XDG_DATA_DIRS). Nothing for a staged install (DESTDIR), nor under /usr and
# /usr/local, which are searched already.
if(NOT "$ENV{DESTDIR}" STREQUAL "")
  return()
endif()
set(prefix "${CMAKE_INSTALL_PREFIX}")
if(prefix STREQUAL "/usr" OR prefix STREQUAL "/usr/local")
  return()
endif()
foreach(dir BINDIR DATADIR PYTHON_DIR MODULE_DIR)
  if(NOT "${${dir}}" STREQUAL "" AND NOT IS_ABSOLUTE "${${dir}}")
    set(${dir} "${prefix}/${${dir}}")
  endif()
endforeach()
set(lines "export PATH=\"${BINDIR}:$PATH\"")
if(PYTHON_DIR)
  string(APPEND lines "\nexport PYTHONPATH=\"${PYTHON_DIR}\${PYTHONPATH:+:$PYTHONPATH}\"")
endif()
if(MODULE_DIR)
  if(NOT MODULE_DIR STREQUAL SYSTEM_MODULE_DIR)
    get_filename_component(cache_dir "${MODULE_DIR}" DIRECTORY)
    string(APPEND lines "\nexport GDK_PIXBUF_MODULE_FILE=\"${cache_dir}/loaders.cache\"")
  endif()
  string(APPEND lines
    "\nexport XDG_DATA_DIRS=\"${DATADIR}:\${XDG_DATA_DIRS:-/usr/local/share:/usr/share}\"")
endif()
message(NOTICE "\nInstalled under ${prefix}. For a shell to find it, run these lines, or add "
  "them to ~/.profile:\n${lines}")
