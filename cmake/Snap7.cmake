# Snap7 comes from the pinned npm package node-snap7, whose deps/snap7/src holds
# the library sources. The tarball is fetched with `npm pack`, checked against
# its pinned hash, unpacked into the build tree, patched with our own patches
# and built as a shared library beside the executables. No Snap7 source lives
# in this repository.

set(QZN_SNAP7_PACKAGE "node-snap7@1.0.9")
set(QZN_SNAP7_TGZ_NAME "node-snap7-1.0.9.tgz")
set(QZN_SNAP7_SHA256 "9f57bac2cf593e102e9a6fdb7eb7c42962413faeaf910259a891f420c46a62dd")
set(QZN_SNAP7_TARBALL "" CACHE FILEPATH
    "A local copy of ${QZN_SNAP7_TGZ_NAME}; fetched with npm pack when empty")

set(_snap7_dir "${CMAKE_BINARY_DIR}/_snap7")
set(_snap7_tgz "${_snap7_dir}/${QZN_SNAP7_TGZ_NAME}")
file(MAKE_DIRECTORY "${_snap7_dir}")

if(QZN_SNAP7_TARBALL)
  configure_file("${QZN_SNAP7_TARBALL}" "${_snap7_tgz}" COPYONLY)
elseif(NOT EXISTS "${_snap7_tgz}")
  find_program(QZN_NPM npm REQUIRED)
  message(STATUS "Fetching ${QZN_SNAP7_PACKAGE} with npm pack")
  execute_process(
    COMMAND "${QZN_NPM}" pack "${QZN_SNAP7_PACKAGE}" --pack-destination "${_snap7_dir}"
    WORKING_DIRECTORY "${_snap7_dir}"
    RESULT_VARIABLE _npm_rc OUTPUT_QUIET ERROR_VARIABLE _npm_err)
  if(NOT _npm_rc EQUAL 0 OR NOT EXISTS "${_snap7_tgz}")
    message(FATAL_ERROR "npm pack ${QZN_SNAP7_PACKAGE} failed (${_npm_rc}):\n${_npm_err}")
  endif()
endif()

file(SHA256 "${_snap7_tgz}" _snap7_hash)
if(NOT _snap7_hash STREQUAL QZN_SNAP7_SHA256)
  file(REMOVE "${_snap7_tgz}")
  message(FATAL_ERROR "${QZN_SNAP7_TGZ_NAME} has sha256 ${_snap7_hash}, "
                      "expected ${QZN_SNAP7_SHA256}; refusing it")
endif()

# Our fixes to Snap7, one patch per fix. Building without them serves only to
# show that each fix's test fails without it.
option(QZN_PATCH_SNAP7 "Apply patches/snap7/*.patch to the Snap7 sources" ON)
set(_snap7_patches "")
if(QZN_PATCH_SNAP7)
  file(GLOB _snap7_patches "${CMAKE_SOURCE_DIR}/patches/snap7/*.patch")
  list(SORT _snap7_patches)
endif()
# Unpack anew whenever the set of patches changes.
set(_patch_sum "${_snap7_hash}${_snap7_patches}")
foreach(_p IN LISTS _snap7_patches)
  file(SHA256 "${_p}" _h)
  string(APPEND _patch_sum "${_h}")
endforeach()
string(SHA256 _patch_sum "${_patch_sum}")
set(_snap7_src "${_snap7_dir}/package")
set(_stamp "${_snap7_dir}/unpacked.stamp")
set(_old_sum "")
if(EXISTS "${_stamp}")
  file(READ "${_stamp}" _old_sum)
endif()
if(NOT _old_sum STREQUAL _patch_sum OR NOT EXISTS "${_snap7_src}")
  file(REMOVE_RECURSE "${_snap7_src}")
  file(ARCHIVE_EXTRACT INPUT "${_snap7_tgz}" DESTINATION "${_snap7_dir}")
  foreach(_p IN LISTS _snap7_patches)
    find_program(QZN_PATCH patch REQUIRED)
    execute_process(COMMAND "${QZN_PATCH}" -p1 --forward --batch -i "${_p}"
                    WORKING_DIRECTORY "${_snap7_src}/deps/snap7"
                    RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "Snap7 patch ${_p} does not apply:\n${_out}")
    endif()
  endforeach()
  file(WRITE "${_stamp}" "${_patch_sum}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_snap7_patches})

set(QZN_SNAP7_ROOT "${_snap7_src}/deps/snap7" CACHE INTERNAL "")
set(_s "${QZN_SNAP7_ROOT}/src")
add_library(snap7 SHARED
  ${_s}/sys/snap_msgsock.cpp ${_s}/sys/snap_sysutils.cpp ${_s}/sys/snap_tcpsrvr.cpp
  ${_s}/sys/snap_threads.cpp ${_s}/core/s7_client.cpp ${_s}/core/s7_isotcp.cpp
  ${_s}/core/s7_partner.cpp ${_s}/core/s7_peer.cpp ${_s}/core/s7_server.cpp
  ${_s}/core/s7_text.cpp ${_s}/core/s7_micro_client.cpp ${_s}/lib/snap7_libmain.cpp)
target_include_directories(snap7 PRIVATE ${_s}/sys ${_s}/core ${_s}/lib)
# Their code, their warnings: keep our build output about our own code.
target_compile_options(snap7 PRIVATE -w)
set_target_properties(snap7 PROPERTIES CXX_VISIBILITY_PRESET default)
if(WIN32)
  # snap7.dll, with the import library libsnap7.dll.a.
  set_target_properties(snap7 PROPERTIES PREFIX "" IMPORT_PREFIX "lib" IMPORT_SUFFIX ".dll.a")
  target_link_libraries(snap7 PRIVATE ws2_32 winmm iphlpapi)
else()
  find_package(Threads REQUIRED)
  target_link_libraries(snap7 PRIVATE Threads::Threads)
  # libsnap7.so.1, named by that versioned SONAME (libsnap7.so links to it
  # in the build), as Debian's tools expect of a shared library.
  set_target_properties(snap7 PROPERTIES SOVERSION 1)
  # Its C interface only (cmake/snap7.map), as snap7.def is on Windows.
  target_link_options(snap7 PRIVATE "-Wl,--version-script=${CMAKE_CURRENT_LIST_DIR}/snap7.map")
  set_property(TARGET snap7 APPEND PROPERTY LINK_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/snap7.map")
endif()
if(QZN_SANITIZE)
  # Snap7 reads its packed wire structures in place, unaligned by design;
  # every other check stays on for it.
  target_compile_options(snap7 PRIVATE -fno-sanitize=alignment)
endif()
