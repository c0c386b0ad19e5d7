set(KELVO_KEYRING_WRAPPER ${CMAKE_SOURCE_DIR}/tests/support/with-private-session)
set(KELVO_XVFB_WRAPPER ${CMAKE_SOURCE_DIR}/tests/support/with-xvfb)

# kelvo_add_gtest(NAME SOURCES... LIBS ... [PRIVATE_SESSION] [XVFB] [ENV var=value...]
#                 [LABELS ...])
# PRIVATE_SESSION runs the test inside its own session bus, unlocked keyring and
# settings folder (tests/support/with-private-session); XVFB on an X display of its
# own (tests/support/with-xvfb) instead of offscreen.
# Discovery runs before each test run, never at build time, so building never starts Qt.
#
# A test whose entry point is tests/support/qt_test_main.cpp (a QApplication: widgets,
# the browser engine) is labelled `display`; every other test `nodisplay`. The
# sanitizer run of scripts/check builds the target kelvo_nodisplay_tests and runs
# the label `nodisplay`.
add_custom_target(kelvo_nodisplay_tests)
function(kelvo_add_gtest name)
  cmake_parse_arguments(ARG "PRIVATE_SESSION;XVFB" "" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} kelvo_source_root GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    KELVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KELVO_BINARY_DIR="${CMAKE_BINARY_DIR}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # The environment goes through `env` as the test's launcher, used for discovery and
  # for every run: a multi-variable ENVIRONMENT property would not survive being
  # handed on through gtest_discover_tests.
  set(launcher env QT_QPA_PLATFORM=offscreen ${ARG_ENV})
  if(ARG_XVFB)
    set(launcher ${KELVO_XVFB_WRAPPER} env QT_QPA_PLATFORM=xcb ${ARG_ENV})
  endif()
  if(ARG_PRIVATE_SESSION)
    # Own bus, keyring and settings folder.
    list(PREPEND launcher ${KELVO_KEYRING_WRAPPER})
  endif()
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${launcher}")
  set(labels ${ARG_LABELS})
  list(FILTER ARG_SOURCES INCLUDE REGEX "qt_test_main\\.cpp$")
  if(ARG_SOURCES)
    list(APPEND labels display)
  else()
    list(APPEND labels nodisplay)
    add_dependencies(kelvo_nodisplay_tests ${name})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${labels}")
endfunction()
