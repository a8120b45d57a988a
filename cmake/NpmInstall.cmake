# cmake -DNPM=<npm> -DDIR=<folder> -P NpmInstall.cmake
#
# Installs the packages that <folder>/package-lock.json pins into <folder>/node_modules, once, for
# every test run in the tree at the same time: `npm ci` runs in a private folder beside it and its
# node_modules is renamed into place whole, with a stamp of the lock file it was made from. A run
# that finds the stamp of the current lock file uses that install and leaves it alone; runs that
# install at once each make their own and the first rename wins (a folder is renamed only onto
# none), so a run sees a finished install or none, never one that another run is emptying or
# filling. An install of another lock file (or one without a stamp) is moved aside and removed.
# npm answers from its cache when the registry cannot be reached.

cmake_minimum_required(VERSION 3.21)

if(NOT NPM OR NOT EXISTS "${NPM}")
  message(FATAL_ERROR "npm is not installed (scripts/install-deps installs it)")
endif()
file(SHA256 "${DIR}/package-lock.json" lock)
set(target "${DIR}/node_modules")
set(stamp_name ".brisvane-lock-sha256")

function(installed_matches out)
  set(found "")
  if(EXISTS "${target}/${stamp_name}")
    file(READ "${target}/${stamp_name}" found)
  endif()
  if(found STREQUAL lock)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

installed_matches(ready)
if(ready)
  return()
endif()

string(RANDOM LENGTH 12 tag)
set(work "${DIR}/.install-${tag}")
file(MAKE_DIRECTORY "${work}")
file(COPY "${DIR}/package.json" "${DIR}/package-lock.json" DESTINATION "${work}")
execute_process(COMMAND "${NPM}" ci --no-audit --no-fund --prefer-offline
                WORKING_DIRECTORY "${work}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE_RECURSE "${work}")
  message(FATAL_ERROR "npm ci failed (${status})")
endif()
file(WRITE "${work}/node_modules/${stamp_name}" "${lock}")

# A few rounds: another run may put its own install in place, or move a stale one aside, meanwhile.
foreach(round RANGE 5)
  file(RENAME "${work}/node_modules" "${target}" RESULT moved)
  if(moved EQUAL 0)
    break()
  endif()
  installed_matches(ready)
  if(ready)
    break()
  endif()
  # An install of another lock file, or one from before the stamps: moved aside whole, then gone.
  file(RENAME "${target}" "${DIR}/.stale-${tag}-${round}" RESULT ignored)
  file(REMOVE_RECURSE "${DIR}/.stale-${tag}-${round}")
endforeach()
file(REMOVE_RECURSE "${work}")
installed_matches(ready)
if(NOT ready)
  message(FATAL_ERROR "the npm install in ${target} could not be put in place")
endif()
