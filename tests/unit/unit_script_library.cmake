# The script library as the stub carries it: the same resource, built into the test.
zep_unit_test(unit_script_library test_script_library.cpp script_library.rc)
target_link_libraries(unit_script_library PRIVATE zep_script)
add_dependencies(unit_script_library zep_script_library)
set_source_files_properties(script_library.rc PROPERTIES OBJECT_DEPENDS ${CMAKE_BINARY_DIR}/generated/zep_library.bin)
