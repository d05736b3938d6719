# vokar_unpack and vokar_third_party: the steps every library built from
# third_party/ shares (third_party/CMakeLists.txt, benchmark.cmake).
# The folders are set in every including folder's scope; the functions once.
set(VOKAR_TP_DIR ${CMAKE_CURRENT_LIST_DIR})
set(VOKAR_TP_SRC ${PROJECT_BINARY_DIR}/third_party/src)
include_guard(GLOBAL)

# vokar_unpack(<archive> <sha256>): checks the archive and unpacks it into
# ${VOKAR_TP_SRC} once.
function(vokar_unpack archive sha256)
  set(path ${VOKAR_TP_DIR}/${archive})
  set(stamp ${VOKAR_TP_SRC}/${archive}.unpacked)
  if(EXISTS ${stamp})
    file(READ ${stamp} done)
    if(done STREQUAL sha256)
      return()
    endif()
  endif()
  file(SHA256 ${path} actual)
  if(NOT actual STREQUAL sha256)
    message(FATAL_ERROR "third_party/${archive}: SHA-256 ${actual}, expected ${sha256}")
  endif()
  file(ARCHIVE_EXTRACT INPUT ${path} DESTINATION ${VOKAR_TP_SRC})
  file(WRITE ${stamp} ${sha256})
endfunction()

# Third-party code is compiled as it is, without our warnings.
function(vokar_third_party target)
  target_compile_options(${target} PRIVATE -w)
endfunction()

