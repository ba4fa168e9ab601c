# The layers of the source tree, and the check that keeps them.
#
# A file's layer is the longest folder listed below that holds it (so a listed subfolder is a
# layer of its own, and an unlisted one belongs to the folder above it). A file may include the
# headers of its own layer and of the layers (or single headers) its row names, and nothing
# else of ours; and of Qt only the modules its row names:
#
#   layer        what it holds                              may include             Qt modules
#   program/     the order of assembly: options, the        everything              all it links
#                board, the front ends asked for, the loop
#   window/      the form, its handlers, panels and photo   radio/ and the core     Widgets, Gui, Core
#   remote/      front end: gqrx's text protocol            radio/ serve/, core     Network, Core
#   web/         front end: the page and its protocol       radio/ serve/, core     Network, Core
#   xdr/         front end: the XDR tuner protocol          radio/ serve/, core     Network, Core
#   scan/        front end: the band scan's table, picture  radio/, core            Gui, Core
#                and its run without a window
#   serve/       what listens on sockets, knows no radio    nothing of ours         WebSockets,
#                                                                                   Network, Core
#   radio/       the door: state, signals, actions, turns   devicelink/ tuner/ rds/ Core
#   tuner/       the tuner's command channel and set        devicelink/, the RDS    none
#                (its command codes are its own alone)      group (rds/group.h)
#   devicelink/  USB port, clock, I2C bus master, drivers   nothing                 none
#   rds/         beside the layers: RDS decoding and log    nothing                 none
#   sim/         beside the layers: the simulated board     devicelink/usb_driver.h none
#                                                           devicelink/counter_source.h
#   fuzz/        the fuzz targets: each drives a parser of  the core, sim/, radio/, Core
#                outside input, in a build of its own       serve/, remote/, web/
#
# A header in a layer's private_<layer> list may be included by that layer alone.
#
# So the door knows no window, serve/ knows no radio, a front end knows neither the window nor
# another front end, and only program/ sees everything. The simulated board stands behind the
# device link's two seams (the USB driver calls and the counter source) and shares no other code
# with the layers it stands in for.
#
# This file is the one place the layers are listed. Included (by the build, or by the check's
# test), it sets TUNAVO_LAYERS, TUNAVO_FOLDERS and the rules and returns. Run as a script:
#   cmake -D ROOT=<source tree> [-D QT_INCLUDE=<Qt's header folder>] [-D STAMP=<file>] -P layers.cmake
# it names every include that breaks a rule and fails; when none does it touches STAMP. Without
# QT_INCLUDE it knows a Qt header from its name but not its module, and checks only where Qt
# may be used at all.

cmake_minimum_required(VERSION 3.22)

# The folders built, each a library of its own (tunavo_<folder>), in the order they are added.
# Those after sim need Qt, and are built only with TUNAVO_BUILD_APP.
set(TUNAVO_FOLDERS devicelink tuner rds sim radio serve window remote web xdr scan program)
set(TUNAVO_CORE_FOLDERS devicelink tuner rds sim)

set(TUNAVO_LAYERS devicelink tuner rds sim radio serve window remote web xdr scan program fuzz)
set(TUNAVO_LAYERS_RULE
    "devicelink -> tuner -> radio -> window and the front ends (remote, web, xdr, scan) -> program, serve under the front ends, rds and sim beside")
set(core devicelink tuner rds)
set(uses_devicelink "")
set(uses_tuner devicelink rds/group.h)
set(uses_rds "")
set(uses_sim devicelink/usb_driver.h devicelink/counter_source.h)
set(uses_radio ${core})
set(uses_serve "")
set(uses_window ${core} radio)
set(uses_remote ${core} radio serve)
set(uses_web ${core} radio serve)
set(uses_xdr ${core} radio serve)
set(uses_scan ${core} radio)
set(uses_program ${core} sim radio serve window remote web xdr scan)
set(uses_fuzz ${core} sim radio serve remote web xdr)
# Headers no other layer may include: the tuner's command codes (everything above the tuner hears
# what a command did as a typed event, never its bytes).
set(private_tuner tuner/command_codes.h)
set(qt_radio Core)
set(qt_serve Core Network WebSockets)
set(qt_window Core Gui Widgets)
set(qt_remote Core Network)
set(qt_web Core Network)
set(qt_xdr Core Network)
set(qt_scan Core Gui)
set(qt_program Core Gui Widgets Network WebSockets)
set(qt_fuzz Core)

if(NOT CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  return()
endif()
set(rule "${TUNAVO_LAYERS_RULE}")
set(layers ${TUNAVO_LAYERS})

if(NOT ROOT)
  message(FATAL_ERROR "layers.cmake needs -D ROOT=<source tree>")
endif()
get_filename_component(ROOT "${ROOT}" ABSOLUTE)

# The layer of `path` (relative to the tree): the longest listed folder that holds it.
function(layer_of path out)
  set(found "")
  foreach(layer IN LISTS layers)
    string(LENGTH "${layer}" length)
    string(LENGTH "${found}" found_length)
    if(path MATCHES "^${layer}/" AND length GREATER found_length)
      set(found "${layer}")
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# The Qt module a header belongs to (Core, Widgets, ...), or "" when it cannot be told.
function(qt_module_of name out)
  set(module "")
  if(name MATCHES "^Qt([A-Za-z0-9]+)/")
    set(module "${CMAKE_MATCH_1}")
  elseif(name MATCHES "^Qt([A-Za-z0-9]+)$" AND QT_INCLUDE AND IS_DIRECTORY "${QT_INCLUDE}/${name}")
    set(module "${CMAKE_MATCH_1}")  # <QtCore>: the whole module
  elseif(QT_INCLUDE)
    file(GLOB homes LIST_DIRECTORIES false "${QT_INCLUDE}/Qt*/${name}")
    if(homes)
      list(GET homes 0 home)
      get_filename_component(home "${home}" DIRECTORY)
      get_filename_component(home "${home}" NAME)
      string(REGEX REPLACE "^Qt" "" module "${home}")
    endif()
  endif()
  set(${out} "${module}" PARENT_SCOPE)
endfunction()

set(broken "")
set(files "")
foreach(layer IN LISTS layers)
  file(GLOB_RECURSE found LIST_DIRECTORIES false "${ROOT}/${layer}/*.h" "${ROOT}/${layer}/*.cpp")
  list(APPEND files ${found})
endforeach()
list(REMOVE_DUPLICATES files)
foreach(file IN LISTS files)
  file(RELATIVE_PATH shown "${ROOT}" "${file}")
  layer_of("${shown}" layer)
  set(allowed "its own headers")
  foreach(use IN LISTS uses_${layer})
    string(APPEND allowed ", ${use}")
    if(IS_DIRECTORY "${ROOT}/${use}")
      string(APPEND allowed "/")
    endif()
  endforeach()
  set(modules "")
  foreach(module IN LISTS qt_${layer})
    list(APPEND modules "Qt${module}")
  endforeach()
  list(JOIN modules ", " modules)
  get_filename_component(dir "${file}" DIRECTORY)
  file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"][^>\"]+[>\"]")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*([<\"][^>\"]+[>\"]).*$" "\\1" written
                         "${line}")
    string(REGEX REPLACE "^.(.*).$" "\\1" name "${written}")

    # Qt: <QTimer>, <QtCore/QTimer>, <QtCore>.
    if(name MATCHES "^Q[A-Za-z0-9_]+$" OR name MATCHES "^Qt[A-Za-z0-9]+/")
      if(NOT qt_${layer})
        list(APPEND broken "${shown} includes ${written}: ${layer}/ uses no Qt")
        continue()
      endif()
      qt_module_of("${name}" module)
      if(module AND NOT module IN_LIST qt_${layer})
        list(APPEND broken
             "${shown} includes ${written}: ${layer}/ may use only ${modules} of Qt, not Qt${module}")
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
    layer_of("${target}" target_layer)
    if(NOT target_layer STREQUAL layer AND target IN_LIST private_${target_layer})
      list(APPEND broken "${shown} includes ${written}: ${target} is private to ${target_layer}/")
      continue()
    endif()
    if(target_layer STREQUAL layer OR target_layer IN_LIST uses_${layer}
       OR target IN_LIST uses_${layer})
      continue()
    endif()
    list(APPEND broken "${shown} includes ${written}: ${layer}/ may include only ${allowed}")
  endforeach()
endforeach()

if(broken)
  list(JOIN broken "\n  " broken)
  message(FATAL_ERROR "Layering rule broken (${rule}; see cmake/layers.cmake):\n  ${broken}\n")
endif()
if(STAMP)
  file(TOUCH "${STAMP}")
endif()
