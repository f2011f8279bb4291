# The single-instance guard, the crash report's texts, the install pipeline's pieces and the command line.
zep_unit_test(unit_app test_single_instance.cpp test_crash_dump.cpp test_install_pipeline.cpp test_command_line.cpp)
target_link_libraries(unit_app PRIVATE zep_app)
