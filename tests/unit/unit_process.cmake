# Processes, windows, services and system facts: the process iterator, the
# Windows version code, the privilege scope, the service controller and their
# library functions.

# A child program the tests launch, close and kill (manifest: Windows 10 aware).
add_executable(zep_test_child ${CMAKE_CURRENT_LIST_DIR}/process/child.cpp ${CMAKE_CURRENT_LIST_DIR}/process/child.rc)
target_link_libraries(zep_test_child PRIVATE zep_base)
target_link_options(zep_test_child PRIVATE -municode -s)
zep_windows_exe(zep_test_child)
set_target_properties(zep_test_child PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})

# A service whose start, stop and wait hints follow its command line.
add_executable(zep_test_service ${CMAKE_CURRENT_LIST_DIR}/process/service.cpp)
target_link_options(zep_test_service PRIVATE -municode -s)
zep_windows_exe(zep_test_service)
set_target_properties(zep_test_service PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})

zep_unit_test(unit_process test_process_version.cpp test_process_functions.cpp test_process_service.cpp
              test_process_system.cpp test_library_fixture.cpp)
target_link_libraries(unit_process PRIVATE zep_extension zep_library)
set_target_properties(unit_process PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
add_dependencies(unit_process zep_test_child zep_test_service)
