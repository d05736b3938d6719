# One step of the web interface's build, run with `cmake -P`:
#   -DSTEP=install -DWEB_DIR=<web> -DNPM=<npm> -DSTAMP=<file>
#       npm ci, unless web/node_modules already holds exactly what
#       package.json and package-lock.json ask for; then touches STAMP.
#   -DSTEP=build -DWEB_DIR=<web> -DNPM=<npm> -DOUT_DIR=<dir>
#       vite build into OUT_DIR.
# Every build folder of a checkout (debug, release, package, windows) shares
# web/node_modules, and their builds may run at the same time (scripts/test
# builds the Windows host beside the Linux tests; the package test builds a
# release of its own). Both steps hold one lock on the checkout's web folder,
# so no build runs `npm ci` (which deletes node_modules first) under another
# build's vite, and a folder that is up to date is never reinstalled.
cmake_minimum_required(VERSION 3.25)

foreach(var STEP WEB_DIR NPM)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "web_npm.cmake: ${var} is not set")
  endif()
endforeach()

file(LOCK "${WEB_DIR}/.npm.lock" GUARD PROCESS TIMEOUT 1800 RESULT_VARIABLE lock_result)
if(NOT lock_result EQUAL 0)
  message(FATAL_ERROR "web_npm.cmake: could not lock ${WEB_DIR}/.npm.lock: ${lock_result}")
endif()

if(STEP STREQUAL "install")
  file(SHA256 "${WEB_DIR}/package.json" package_hash)
  file(SHA256 "${WEB_DIR}/package-lock.json" lock_hash)
  set(wanted "${package_hash} ${lock_hash}")
  set(marker "${WEB_DIR}/node_modules/.vokar-installed")
  set(have "")
  if(EXISTS "${marker}" AND EXISTS "${WEB_DIR}/node_modules/.package-lock.json")
    file(READ "${marker}" have)
  endif()
  if(NOT have STREQUAL wanted)
    file(REMOVE "${marker}")
    execute_process(
      COMMAND "${NPM}" ci --no-audit --no-fund --loglevel=error
      WORKING_DIRECTORY "${WEB_DIR}"
      RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "npm ci failed (${result})")
    endif()
    file(WRITE "${marker}" "${wanted}")
  endif()
  file(TOUCH "${STAMP}")
elseif(STEP STREQUAL "build")
  execute_process(
    COMMAND "${NPM}" run --silent build -- --outDir "${OUT_DIR}" --emptyOutDir --logLevel warn
    WORKING_DIRECTORY "${WEB_DIR}"
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the web interface's build failed (${result})")
  endif()
else()
  message(FATAL_ERROR "web_npm.cmake: unknown STEP '${STEP}'")
endif()
