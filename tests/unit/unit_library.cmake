# The installer function library: registration, argument rules, the basic,
# file and registry functions, and the folder path service.

# A small COM server whose register/unregister exports write and remove a
# marker key, placed beside the test executable.
add_library(zep_test_com_server SHARED ${CMAKE_CURRENT_LIST_DIR}/library/com_server.c)
set_target_properties(zep_test_com_server PROPERTIES
  PREFIX ""
  OUTPUT_NAME zep_test_com_server
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
target_link_options(zep_test_com_server PRIVATE -Wl,--kill-at -static-libgcc -s)

# Numbered resources for lua_get_resource: one longer than the scrambled head
# (5120 bytes), one shorter.
set(blob "")
foreach(i RANGE 0 399)
  string(APPEND blob "line ${i} of the library test resource.\n")
endforeach()
set(ZEP_LIBRARY_BLOB ${CMAKE_CURRENT_BINARY_DIR}/library_blob.txt)
set(ZEP_LIBRARY_SMALL ${CMAKE_CURRENT_BINARY_DIR}/library_small.txt)
file(WRITE ${ZEP_LIBRARY_BLOB} "${blob}")
file(WRITE ${ZEP_LIBRARY_SMALL} "a short resource")
configure_file(${CMAKE_CURRENT_LIST_DIR}/library/library_resources.rc.in
               ${CMAKE_CURRENT_BINARY_DIR}/library_resources.rc @ONLY)

zep_unit_test(unit_library test_library_frame.cpp test_library_files.cpp test_library_registry.cpp
              test_library_fixture.cpp ${CMAKE_CURRENT_BINARY_DIR}/library_resources.rc)
target_link_libraries(unit_library PRIVATE zep_extension zep_library)
set_target_properties(unit_library PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
add_dependencies(unit_library zep_test_com_server)
