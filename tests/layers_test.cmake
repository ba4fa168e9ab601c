# The layers' check (cmake/layers.cmake) on a copy of the source tree in WORK: the tree as it is
# passes; each wrong-way include put into the copy fails the check with the rule it breaks.
# Run: cmake -D ROOT=<source tree> -D WORK=<scratch folder> [-D QT_INCLUDE=<Qt's headers>]
#        -P layers_test.cmake
# Without QT_INCLUDE the cases that need Qt's module of a bare header name (<QWidget>) are left out.
cmake_minimum_required(VERSION 3.22)

set(check ${ROOT}/cmake/layers.cmake)
include(${check})  # the layers and the rule's name
set(layers ${TUNAVO_LAYERS})

function(copy_tree)
  file(REMOVE_RECURSE "${WORK}")
  foreach(layer IN LISTS layers)
    file(COPY "${ROOT}/${layer}" DESTINATION "${WORK}" FILES_MATCHING PATTERN "*.h" PATTERN "*.cpp")
  endforeach()
endfunction()

function(run_check result output)
  execute_process(COMMAND ${CMAKE_COMMAND} -D ROOT=${WORK} -D QT_INCLUDE=${QT_INCLUDE} -P ${check}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(${result} ${rc} PARENT_SCOPE)
  set(${output} "${out}" PARENT_SCOPE)
endfunction()

set(failures "")

copy_tree()
run_check(rc out)
if(NOT rc EQUAL 0)
  list(APPEND failures "the tree as it is fails the check:\n${out}")
endif()

# file (made when it is not there) | line put at its top | what the check must say
set(faults
  "rds/decoder.cpp|#include \"tuner/tuner.h\"|rds/decoder.cpp includes \"tuner/tuner.h\": rds/ may include only its own headers"
  "devicelink/port.cpp|#include <QTimer>|devicelink/port.cpp includes <QTimer>: devicelink/ uses no Qt"
  "tuner/tuner.h|#include <QtCore/QObject>|tuner/tuner.h includes <QtCore/QObject>: tuner/ uses no Qt"
  "tuner/command_set.cpp|#include \"window/form.h\"|tuner/command_set.cpp includes \"window/form.h\": tuner/ may include only its own headers, devicelink/, rds/group.h"
  # The tuner makes the RDS group and knows nothing else of rds/.
  "tuner/status.h|#include \"rds/decoder.h\"|tuner/status.h includes \"rds/decoder.h\": tuner/ may include only its own headers, devicelink/, rds/group.h"
  "devicelink/clock.h|#include \"../tuner/tuner.h\"|devicelink/clock.h includes \"../tuner/tuner.h\": devicelink/ may include only its own headers"
  "sim/usb_chip.cpp|#include \"devicelink/bus_master.h\"|sim/usb_chip.cpp includes \"devicelink/bus_master.h\": sim/ may include only its own headers, devicelink/usb_driver.h, devicelink/counter_source.h"
  "rds/rds_log.h|#include \"sim/stations.h\"|rds/rds_log.h includes \"sim/stations.h\": rds/ may include only its own headers"
  "devicelink/extra/helper.h|#include \"tuner/tuner.h\"|devicelink/extra/helper.h includes \"tuner/tuner.h\": devicelink/ may include only its own headers"
  "tuner/parts/deep/step.cpp|#include <QString>|tuner/parts/deep/step.cpp includes <QString>: tuner/ uses no Qt"
  # The door knows no window; serve/ knows no radio; a front end knows neither another front end
  # nor the window.
  "radio/radio.cpp|#include \"window/form.h\"|radio/radio.cpp includes \"window/form.h\": radio/ may include only its own headers, devicelink/, tuner/, rds/"
  "serve/line_server.cpp|#include \"radio/radio.h\"|serve/line_server.cpp includes \"radio/radio.h\": serve/ may include only its own headers"
  "remote/remote_control.cpp|#include \"web/web_protocol.h\"|remote/remote_control.cpp includes \"web/web_protocol.h\": remote/ may include only its own headers, devicelink/, tuner/, rds/, radio/, serve/"
  "scan/scan_table.h|#include \"../remote/remote_control.h\"|scan/scan_table.h includes \"../remote/remote_control.h\": scan/ may include only its own headers, devicelink/, tuner/, rds/, radio/"
  "web/web_radio_link.h|#include \"window/form.h\"|web/web_radio_link.h includes \"window/form.h\": web/ may include only its own headers, devicelink/, tuner/, rds/, radio/, serve/"
  "window/form.cpp|#include \"remote/remote_control.h\"|window/form.cpp includes \"remote/remote_control.h\": window/ may include only its own headers, devicelink/, tuner/, rds/, radio/"
  # The tuner's command codes are its own: no layer above it switches over them.
  "window/form_radio_actions.cpp|#include \"tuner/command_codes.h\"|window/form_radio_actions.cpp includes \"tuner/command_codes.h\": tuner/command_codes.h is private to tuner/"
  "radio/radio.cpp|#include \"../tuner/command_codes.h\"|radio/radio.cpp includes \"../tuner/command_codes.h\": tuner/command_codes.h is private to tuner/"
  # Each folder uses only its Qt modules.
  "serve/web_server.cpp|#include <QtWidgets/QLabel>|serve/web_server.cpp includes <QtWidgets/QLabel>: serve/ may use only QtCore, QtNetwork, QtWebSockets of Qt, not QtWidgets")
if(QT_INCLUDE)
  list(APPEND faults
    "radio/turns.h|#include <QtNetwork>|radio/turns.h includes <QtNetwork>: radio/ may use only QtCore of Qt, not QtNetwork"
    "radio/radio.h|#include <QWidget>|radio/radio.h includes <QWidget>: radio/ may use only QtCore of Qt, not QtWidgets"
    "remote/remote_control.h|#include <QPainter>|remote/remote_control.h includes <QPainter>: remote/ may use only QtCore, QtNetwork of Qt, not QtGui"
    "window/photo.cpp|#include <QTcpSocket>|window/photo.cpp includes <QTcpSocket>: window/ may use only QtCore, QtGui, QtWidgets of Qt, not QtNetwork")
endif()
foreach(fault IN LISTS faults)
  string(REPLACE "|" ";" parts "${fault}")
  list(GET parts 0 file)
  list(GET parts 1 line)
  list(GET parts 2 expected)
  copy_tree()
  set(text "")
  if(EXISTS "${WORK}/${file}")
    file(READ "${WORK}/${file}" text)
  endif()
  file(WRITE "${WORK}/${file}" "${line}\n${text}")
  run_check(rc out)
  string(REPLACE "\n" " " flat "${out}")
  string(REGEX REPLACE " +" " " flat "${flat}")
  string(FIND "${flat}" "${expected}" at)
  string(FIND "${flat}" "Layering rule broken (${TUNAVO_LAYERS_RULE}" named)
  if(rc EQUAL 0 OR at EQUAL -1 OR named EQUAL -1)
    list(APPEND failures "${line} in ${file}: expected the check to fail with\n  ${expected}\nbut it said (status ${rc}):\n${out}")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")

if(failures)
  list(JOIN failures "\n" failures)
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "The layers' check passes the tree and names the rule for every wrong-way include tried")
