# Run by the install: brings GdkPixbuf's loader cache and the MIME database up to
# date. Files staged for a package (DESTDIR) are left to the package's own triggers.
if(NOT "$ENV{DESTDIR}" STREQUAL "")
  message(STATUS "Staged install: the loader cache and the MIME database are not updated")
  return()
endif()

# Under the prefix the installation is made with (also that of --prefix).
foreach(dir MODULE_DIR MIME_DIR)
  if(NOT IS_ABSOLUTE "${${dir}}")
    set(${dir} "${CMAKE_INSTALL_PREFIX}/${${dir}}")
  endif()
endforeach()

if(MODULE_DIR STREQUAL SYSTEM_MODULE_DIR)
  execute_process(COMMAND ${QUERY_LOADERS} --update-cache RESULT_VARIABLE status)
else()
  # Elsewhere GdkPixbuf does not look: a cache of the system's loaders and this one,
  # beside the directory, for GDK_PIXBUF_MODULE_FILE to name.
  file(GLOB system_loaders ${SYSTEM_MODULE_DIR}/*.so)
  get_filename_component(cache_dir ${MODULE_DIR} DIRECTORY)
  set(cache ${cache_dir}/loaders.cache)
  execute_process(COMMAND ${QUERY_LOADERS} ${system_loaders} ${MODULE_DIR}/${MODULE_NAME}
    OUTPUT_FILE ${cache} RESULT_VARIABLE status)
  message(STATUS "GdkPixbuf loader cache: ${cache} (export GDK_PIXBUF_MODULE_FILE=${cache})")
endif()
if(NOT status EQUAL 0)
  message(WARNING "gdk-pixbuf-query-loaders failed (${status}): the loader cache is not updated")
endif()

find_program(UPDATE_MIME_DATABASE update-mime-database)
if(UPDATE_MIME_DATABASE)
  execute_process(COMMAND ${UPDATE_MIME_DATABASE} ${MIME_DIR})
endif()
