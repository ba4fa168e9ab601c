# Qt Test for the program's folders (window/, radio/, serve/, remote/, web/, scan/, program/): one
# program per *_test.cpp, named app.<name>, run on the offscreen platform against the simulated
# board on virtual time.
find_package(Qt6 REQUIRED COMPONENTS Test Gui DBus)

set(APP_TEST_SOURCES "")
foreach(folder IN LISTS TUNAVO_FOLDERS)
  if(NOT folder IN_LIST TUNAVO_CORE_FOLDERS)
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*_test.cpp)
    list(APPEND APP_TEST_SOURCES ${sources})
  endif()
endforeach()
foreach(src ${APP_TEST_SOURCES})
  get_filename_component(name ${src} NAME_WE)
  add_executable(app_${name} ${src})
  set_target_properties(app_${name} PROPERTIES AUTOMOC ON)
  target_link_libraries(app_${name} PRIVATE tunavo_program tunavo_sim tunavo_app_test_support Qt6::Test)
  # Tests that start the program itself find it here.
  target_compile_definitions(app_${name} PRIVATE TUNAVO_PROGRAM="${TUNAVO_PROGRAM_LAUNCHER}"
                                                 TUNAVO_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data"
                                                 TUNAVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_dependencies(app_${name} tunavo)
  add_test(NAME app.${name} COMMAND app_${name})
  math(EXPR timeout "120 * ${TUNAVO_TEST_TIMEOUT_FACTOR}")
  set_tests_properties(app.${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
                                              TIMEOUT ${timeout})
endforeach()

# The program refuses a latency timer out of range with a clear message (status 2).
math(EXPR timeout "30 * ${TUNAVO_TEST_TIMEOUT_FACTOR}")
foreach(value 0 256 abc 1.5)
  add_test(NAME app.latency_timer_refuses_${value}
           COMMAND tunavo --simulate --latency-timer ${value})
  set_tests_properties(app.latency_timer_refuses_${value} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT ${timeout}
    PASS_REGULAR_EXPRESSION "--latency-timer takes a whole number of milliseconds from 1 to 255, not \"${value}\"")
endforeach()

# The program refuses a scan it cannot do with a clear message (status 2), before any bus
# traffic: a range outside the chip's bands, a step of 0 or off the grid, no --scan-out, a
# PREFIX whose files cannot be written. Each case: name, arguments, the message.
# The message and the status are printed on one line, so that one expression checks both.
function(scan_refusal name message)
  add_test(NAME app.scan_refuses_${name}
           COMMAND sh -c "out=$(\"$0\" \"$@\" 2>&1); echo \"$out (status $?)\""
                   ${TUNAVO_PROGRAM_LAUNCHER} --simulate ${ARGN})
  set_tests_properties(app.scan_refuses_${name} PROPERTIES
    TIMEOUT ${timeout} PASS_REGULAR_EXPRESSION "${message}.*\\(status 2\\)")
endfunction()
scan_refusal(outside "lies outside the chip's bands" --scan 30M:40M:100k --scan-out refused)
scan_refusal(step_0 "the step is 0" --scan 88M:90M:0 --scan-out refused)
scan_refusal(off_grid "is off the" --scan 88M:90M:105k --scan-out refused)
scan_refusal(no_out "--scan needs --scan-out PREFIX" --scan fm)
scan_refusal(out_alone "--scan-out needs --scan RANGE" --scan-out refused)
scan_refusal(unwritable "--scan-out: cannot write /nonexistent-folder/x.csv: No such file or directory"
             --scan fm --scan-out /nonexistent-folder/x)
scan_refusal(repeat "--scan-repeat takes a whole number of sweeps" --scan fm --scan-out refused
             --scan-repeat=-1)

# The XDR tuner's password and address, refused at start when they cannot be trusted or served.
add_test(NAME app.xdr_password
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/program/xdr_password_test.sh ${TUNAVO_PROGRAM_LAUNCHER})
set_tests_properties(app.xdr_password PROPERTIES TIMEOUT ${timeout})

# The command-line scan's files as Python's csv and json modules and a PNG reader take them:
# repeated sweeps, SIGTERM mid-repeat, a PREFIX that cannot be written.
add_test(NAME app.scan_files
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/scan/scan_files_test.py
                 ${TUNAVO_PROGRAM_LAUNCHER} ${CMAKE_CURRENT_SOURCE_DIR}/data/scan_stations.toml)
math(EXPR scan_files_timeout "300 * ${TUNAVO_TEST_TIMEOUT_FACTOR}")
set_tests_properties(app.scan_files PROPERTIES TIMEOUT ${scan_files_timeout})

# Close requests reach the window the way the window system's do: through Qt's window system
# interface, which only Qt's private headers offer.
# An accessibility client calls into the window over D-Bus, as a screen reader does: the same test
# once more on an X server with the accessibility bus and Qt's bridge on.
# There the program itself also gets a close request over X, sent with libxcb (which Qt's X11
# packages bring).
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
target_link_libraries(app_clean_end_test PRIVATE Qt6::GuiPrivate Qt6::DBus PkgConfig::XCB)
add_test(NAME app.clean_end_test_with_accessibility_bus
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/program/with_accessibility_bus.sh $<TARGET_FILE:app_clean_end_test>)
set_tests_properties(app.clean_end_test_with_accessibility_bus PROPERTIES TIMEOUT 180)
