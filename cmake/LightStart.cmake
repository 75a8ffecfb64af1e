# How the programs and libraries of the project start light: loading a shared
# library costs a process start about 0.2 ms here, and libstdc++.so about 1.5 ms,
# a small C program's whole run. So the C++ runtime and the C libraries that only
# our code calls (zlib, libdeflate, libseccomp) are linked in from their archives,
# and what they define stays inside each shared object of ours.

# The archives of other projects that a shared object of ours may hold.
set(PCX_HIDDEN_ARCHIVES
  -Wl,--exclude-libs,libstdc++.a:libgcc.a:libgcc_eh.a:libz.a:libdeflate.a:libseccomp.a)

# pcx_light_start(TARGET...): the C++ runtime (libstdc++, libgcc) linked into each
# target. The targets so linked pass only C types, callbacks and C++ objects of this
# build across their boundaries, and no exception leaves any of them. Not in the
# sanitizer builds, whose runtime takes the C++ runtime's allocation and exception
# functions from libstdc++.so.
function(pcx_light_start)
  if(PCX_SANITIZE OR PCX_FUZZ)
    return()
  endif()
  foreach(target IN LISTS ARGN)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "EXECUTABLE")
      target_link_options(${target} PRIVATE ${PCX_HIDDEN_ARCHIVES})
    endif()
  endforeach()
endfunction()

# pcx_link_archive(TARGET SCOPE NAME INCLUDE_DIRS...): TARGET links libNAME.a, the
# static archive of a C library (its -dev package holds it), in place of libNAME.so.
function(pcx_link_archive target scope name)
  find_library(PCX_ARCHIVE_${name} NAMES lib${name}.a REQUIRED)
  target_link_libraries(${target} ${scope} ${PCX_ARCHIVE_${name}})
  target_include_directories(${target} SYSTEM ${scope} ${ARGN})
endfunction()
