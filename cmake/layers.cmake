# The layers of the source tree, and the check that keeps them.
#
# Each folder below is a library of its own (see its CMakeLists.txt). A file may include the
# headers of its own folder and of the folders its row names, and nothing else of ours:
#
#   app/         the window and what is built beside it     devicelink/ tuner/ rds/ sim/, and Qt
#   tuner/       the tuner's command channel and command set devicelink/
#   devicelink/  USB port, clock, I2C bus master, drivers    nothing
#   rds/         beside the layers: RDS decoding and log     nothing
#   sim/         beside the layers: the simulated board      devicelink/usb_driver.h and
#                                                            devicelink/counter_source.h
#
# Only app/ includes Qt. The simulated board stands behind the device link's two seams (the USB
# driver calls and the counter source) and shares no other code with the layers it stands in for.
# A layer's subfolders are part of it, and checked with it.
#
# This file is the one place the layers are listed. Included (by the build, or by the check's
# test), it sets TUNAVO_LAYERS and the rules and returns. Run as a script:
#   cmake -D ROOT=<source tree> [-D STAMP=<file>] -P layers.cmake
# it names every include that breaks a rule and fails; when none does it touches STAMP.

cmake_minimum_required(VERSION 3.22)

set(TUNAVO_LAYERS devicelink tuner rds sim app)
set(TUNAVO_LAYERS_RULE "devicelink -> tuner -> app, rds and sim beside, no Qt below app")
set(uses_devicelink "")
set(uses_tuner devicelink)
set(uses_rds "")
set(uses_sim devicelink/usb_driver.h devicelink/counter_source.h)
set(uses_app devicelink tuner rds sim)
set(qt_layers app)

if(NOT CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  return()
endif()
set(rule "${TUNAVO_LAYERS_RULE}")
set(layers ${TUNAVO_LAYERS})

if(NOT ROOT)
  message(FATAL_ERROR "layers.cmake needs -D ROOT=<source tree>")
endif()
get_filename_component(ROOT "${ROOT}" ABSOLUTE)

set(broken "")
foreach(layer IN LISTS layers)
  set(allowed "its own headers")
  foreach(use IN LISTS uses_${layer})
    string(APPEND allowed ", ${use}")
    if(IS_DIRECTORY "${ROOT}/${use}")
      string(APPEND allowed "/")
    endif()
  endforeach()
  file(GLOB_RECURSE files LIST_DIRECTORIES false "${ROOT}/${layer}/*.h" "${ROOT}/${layer}/*.cpp")
  foreach(file IN LISTS files)
    file(RELATIVE_PATH shown "${ROOT}" "${file}")
    get_filename_component(dir "${file}" DIRECTORY)
    file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"][^>\"]+[>\"]")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*([<\"][^>\"]+[>\"]).*$" "\\1" written
                           "${line}")
      string(REGEX REPLACE "^.(.*).$" "\\1" name "${written}")

      # Qt: <QTimer>, <QtCore/QTimer>, <QtCore>.
      if(name MATCHES "^Q[A-Za-z0-9_]+$" OR name MATCHES "^Qt[A-Za-z0-9]+/")
        if(NOT layer IN_LIST qt_layers)
          list(APPEND broken "${shown} includes ${written}: no Qt below app/")
        endif()
        continue()
      endif()

      # One of ours: found beside the file (quoted includes only) or from the top of the tree.
      if(written MATCHES "^\"" AND EXISTS "${dir}/${name}")
        get_filename_component(target "${dir}/${name}" ABSOLUTE)
      elseif(EXISTS "${ROOT}/${name}")
        get_filename_component(target "${ROOT}/${name}" ABSOLUTE)
      else()
        continue()  # a system or library header
      endif()
      file(RELATIVE_PATH target "${ROOT}" "${target}")
      string(REGEX REPLACE "/.*$" "" folder "${target}")
      if(folder STREQUAL layer OR folder IN_LIST uses_${layer} OR target IN_LIST uses_${layer})
        continue()
      endif()
      list(APPEND broken "${shown} includes ${written}: ${layer}/ may include only ${allowed}")
    endforeach()
  endforeach()
endforeach()

if(broken)
  list(JOIN broken "\n  " broken)
  message(FATAL_ERROR "Layering rule broken (${rule}; see cmake/layers.cmake):\n  ${broken}\n")
endif()
if(STAMP)
  file(TOUCH "${STAMP}")
endif()
