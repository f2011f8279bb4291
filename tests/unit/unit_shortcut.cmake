# Shortcuts: the link writer, the shell utilities and the shortcut script
# functions, all inside throwaway folder layouts.
zep_unit_test(unit_shortcut test_shortcut_writer.cpp test_shortcut_shell.cpp test_shortcut_functions.cpp
              test_library_fixture.cpp)
target_link_libraries(unit_shortcut PRIVATE zep_extension zep_library zep_setup_helpers zep_base)
set_target_properties(unit_shortcut PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
