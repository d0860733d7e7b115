# pavo_add_gtest(NAME SOURCES ... LIBS ... [LABELS unit threaded])
# One GoogleTest executable per layer, registered with CTest. The label "unit" puts it
# in the ASan/UBSan build, "threaded" in the TSan build.
function(pavo_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  add_executable(${name} ${T_SOURCES})
  # The test code itself is compiled unoptimised, which halves its build time; the product
  # libraries it links keep the build's optimisation.
  target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O0>)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # Discovered tests' properties lose list separators on their way through a generated script,
  # so the labels travel as one ("unit-threaded"); ctest -L matches labels as regular expressions.
  list(JOIN T_LABELS "-" label)
  # A DISABLED_ test here runs only inside another test, from a copy of its program
  # (tests/quoraxlib/ProgramCopy.h): it is not a test of its own for CTest. Parameterised cases
  # keep the names their suites give them: CTest's printed values of structs are byte dumps.
  gtest_discover_tests(${name}
    NO_PRETTY_VALUES
    TEST_FILTER "-*.DISABLED_*"
    PROPERTIES LABELS ${label} TIMEOUT 120
    DISCOVERY_TIMEOUT 60)
  foreach(label IN LISTS T_LABELS)
    set_property(GLOBAL APPEND PROPERTY PAVO_TESTS_${label} ${name})
  endforeach()
endfunction()

# pavo_add_pytest(NAME FILE [DEPENDS targets])
function(pavo_add_pytest name file)
  add_test(NAME ${name}
    COMMAND ${Python3_EXECUTABLE} -m pytest -q -p no:cacheprovider ${file})
  set_tests_properties(${name} PROPERTIES
    LABELS python TIMEOUT 600
    ENVIRONMENT "PYTHONPATH=${PAVO_PYTHON_DIR};PYTHONDONTWRITEBYTECODE=1;PAVO_BUILD_DIR=${CMAKE_BINARY_DIR}")
endfunction()

# pavo_add_e2e(NAME FILE): one pytest file of end-to-end cases (FILE relative to the calling
# folder), run on a session bus of its own once on X11 (Xvfb) as NAME and once on Wayland
# (headless Weston) as NAME_wayland, labelled e2e plus e2e-x11 or e2e-wayland. -rs prints the
# reason of every skipped case.
function(pavo_add_e2e name file)
  foreach(backend x11 wayland)
    set(test ${name})
    if(backend STREQUAL "wayland")
      set(test ${name}_wayland)
    endif()
    add_test(NAME ${test}
      COMMAND ${PROJECT_SOURCE_DIR}/tests/e2e/run-session
        ${Python3_EXECUTABLE} -m pytest -q -rs -p no:cacheprovider ${CMAKE_CURRENT_SOURCE_DIR}/${file})
    set_tests_properties(${test} PROPERTIES
      LABELS "e2e;e2e-${backend}" TIMEOUT 300
      ENVIRONMENT "PAVO_E2E_BACKEND=${backend};PAVO_BUILD_DIR=${CMAKE_BINARY_DIR};PYTHONDONTWRITEBYTECODE=1;PYTHONPATH=${PROJECT_SOURCE_DIR}/tests/e2e")
  endforeach()
endfunction()
