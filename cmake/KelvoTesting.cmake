set(KELVO_KEYRING_WRAPPER ${CMAKE_SOURCE_DIR}/tests/support/with-private-session)
set(KELVO_XVFB_WRAPPER ${CMAKE_SOURCE_DIR}/tests/support/with-xvfb)
# The file that names the folder of the run's PostgreSQL server (tests/support/postgres-fixture).
set(KELVO_POSTGRES_FIXTURE ${CMAKE_BINARY_DIR}/tests/postgres-fixture.dir)

# kelvo_add_gtest(NAME SOURCES... LIBS ... [PRIVATE_SESSION] [POSTGRES] [XVFB]
#                 [ENV var=value...] [LABELS ...])
# PRIVATE_SESSION runs the test inside its own session bus, unlocked keyring and
# settings folder (tests/support/with-private-session). POSTGRES gives it the
# PostgreSQL server of the run (the CTest fixture `postgres`, tests/CMakeLists.txt).
# XVFB runs it on an X display of its own (tests/support/with-xvfb) instead of
# offscreen.
# Discovery runs before each test run, never at build time, so building never starts Qt.
#
# A test whose entry point is tests/support/qt_test_main.cpp (a QApplication: widgets,
# the browser engine) is labelled `display`; every other test `nodisplay`. The
# sanitizer run of scripts/check builds the target kelvo_nodisplay_tests and runs
# the label `nodisplay`.
add_custom_target(kelvo_nodisplay_tests)
function(kelvo_add_gtest name)
  cmake_parse_arguments(ARG "PRIVATE_SESSION;POSTGRES;XVFB" "" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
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
  if(ARG_POSTGRES)
    list(APPEND launcher KELVO_TEST_POSTGRES_FILE=${KELVO_POSTGRES_FIXTURE})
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
  # The discovered tests get their labels and fixtures from a script of their own,
  # read right after discovery: passed through gtest_discover_tests' PROPERTIES, a
  # list of labels would be split into separate properties (only its first label
  # would stay a label).
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake")
  file(WRITE "${script}" "if(DEFINED ${name}_TESTS)\n"
    "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS [==[${labels}]==]")
  if(ARG_POSTGRES)
    file(APPEND "${script}" " FIXTURES_REQUIRED postgres")
  endif()
  file(APPEND "${script}" ")\nendif()\n")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    TEST_LIST ${name}_TESTS)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()
