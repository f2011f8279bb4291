# Payload extraction. The archives are made with 7-Zip (7zz) on the build
# machine by the script the end-to-end tests use too, and read by the test
# program from the build tree (through wine's Z: drive).
set(payload_fixtures ${CMAKE_CURRENT_BINARY_DIR}/payload_fixtures)
set(payload_fixture_script ${CMAKE_SOURCE_DIR}/tests/e2e/payload_fixtures/make_archives.py)
add_custom_command(OUTPUT ${payload_fixtures}/slip.list
  COMMAND /usr/bin/python3 ${payload_fixture_script} ${payload_fixtures}
  DEPENDS ${payload_fixture_script}
  COMMENT "Making the 7z archives of the payload tests")
# Files larger than the pieces the extractor hands between its two threads.
add_custom_command(OUTPUT ${payload_fixtures}/big.7z ${payload_fixtures}/big_folders.7z
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/payload_big.py ${payload_fixtures}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/payload_big.py ${payload_fixtures}/slip.list
  COMMENT "Making the large 7z archive of the payload tests")
add_custom_target(unit_payload_fixtures ALL DEPENDS ${payload_fixtures}/slip.list ${payload_fixtures}/big.7z
  ${payload_fixtures}/big_folders.7z)

zep_unit_test(unit_payload test_payload.cpp)
target_link_libraries(unit_payload PRIVATE zep_extension)
target_compile_definitions(unit_payload PRIVATE ZEP_PAYLOAD_FIXTURES="${payload_fixtures}")
add_dependencies(unit_payload unit_payload_fixtures)
