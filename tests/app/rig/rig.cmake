# The app's test rig, included by every folder of app tests. It builds the
# fakes and the person-level driver once and gives corvane_app_test:
#
#   corvane_app_test(<name> SOURCES <files> [XVFB] [QUICK <qml folder>])
#
# builds a test program on the app's library and registers it with ctest on
# the offscreen platform; XVFB registers it a second time under a virtual X
# display (xvfb-run, xcb platform). QUICK makes it a Qt Quick Test program
# over the tst_*.qml files of that folder.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Qml Quick QuickControls2 Widgets Test QuickTest)
# Without xvfb-run the X11 runs would vanish from the suite unnoticed.
find_program(XVFB_RUN xvfb-run REQUIRED)

set(CORVANE_APP_RIG_DIR ${CMAKE_CURRENT_LIST_DIR})
set(CORVANE_APP_ARTEFACTS ${CMAKE_BINARY_DIR}/artefacts/app)

if(NOT TARGET corvane_app_testing)
  add_library(corvane_app_testing STATIC
    ${CORVANE_APP_RIG_DIR}/fakes.h ${CORVANE_APP_RIG_DIR}/fakes.cpp
    ${CORVANE_APP_RIG_DIR}/driver.h ${CORVANE_APP_RIG_DIR}/driver.cpp
    ${CORVANE_APP_RIG_DIR}/test_app.h)
  set_target_properties(corvane_app_testing PROPERTIES AUTOMOC ON)
  target_include_directories(corvane_app_testing PUBLIC ${CORVANE_APP_RIG_DIR})
  target_compile_definitions(corvane_app_testing PUBLIC CORVANE_ARTEFACTS="${CORVANE_APP_ARTEFACTS}")
  target_link_libraries(corvane_app_testing PUBLIC corvane_app_lib corvane_app_libplugin Qt6::Test)
endif()

function(corvane_app_test name)
  cmake_parse_arguments(T "XVFB" "QUICK" "SOURCES" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${CORVANE_APP_RIG_DIR}/import_plugin.cpp)
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_link_libraries(${name} PRIVATE corvane_app_testing)
  set(args)
  if(T_QUICK)
    target_link_libraries(${name} PRIVATE Qt6::QuickTest)
    target_compile_definitions(${name} PRIVATE QUICK_TEST_SOURCE_DIR="${T_QUICK}")
  endif()
  set(env "QT_QPA_PLATFORM=offscreen" "QT_QUICK_CONTROLS_STYLE=Material")
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" LABELS app TIMEOUT 300)
  if(T_XVFB)
    add_test(NAME ${name}_xvfb
      COMMAND ${XVFB_RUN} -a -s "-screen 0 1600x1000x24 -nolisten tcp" $<TARGET_FILE:${name}>)
    # xvfb-run -a picks its display without a lock: one at a time.
    set_tests_properties(${name}_xvfb PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=xcb"
      LABELS "app;xvfb" TIMEOUT 300 RESOURCE_LOCK xvfb)
  endif()
endfunction()
