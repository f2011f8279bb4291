# The script value types, get_extension_lib and DLL calls.

# A DLL of echoing exports for the DllInterface tests, placed beside the test
# executable so that the loader finds it by its bare name.
add_library(zep_test_echo SHARED ${CMAKE_CURRENT_LIST_DIR}/testdll/echo_dll.c)
set_target_properties(zep_test_echo PROPERTIES
  PREFIX ""
  OUTPUT_NAME zep_test_echo
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
# Standard-call exports without their @n decoration; no runtime DLL beside it.
target_link_options(zep_test_echo PRIVATE -Wl,--kill-at -static-libgcc -s)

zep_unit_test(unit_values test_values.cpp test_values_dll.cpp test_values_fixture.cpp)
target_link_libraries(unit_values PRIVATE zep_extension)
set_target_properties(unit_values PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
add_dependencies(unit_values zep_test_echo)
