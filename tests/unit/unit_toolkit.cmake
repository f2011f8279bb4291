# The window toolkit: zip reader, layout parser (portable) and the skinned
# window (under wine, with a display). Screenshots go to toolkit_artifacts/.
# toolkit_fixtures/fuzz holds the host fuzz target of the portable code
# (run_fuzz.sh, not part of the test run); what it finds goes to
# toolkit_fixtures/regressions, which the tests read.
zep_unit_test(unit_toolkit test_toolkit_layout.cpp test_toolkit_window.cpp test_toolkit_render.cpp
  test_toolkit_languages.cpp)
target_link_libraries(unit_toolkit PRIVATE zep_toolkit)
target_compile_definitions(unit_toolkit PRIVATE
  ZEP_TOOLKIT_ARTIFACTS="${CMAKE_CURRENT_BINARY_DIR}/toolkit_artifacts"
  ZEP_TOOLKIT_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/toolkit_fixtures"
  ZEP_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
