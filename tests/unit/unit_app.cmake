# The single-instance guard, the crash report's texts and the install pipeline's pieces.
zep_unit_test(unit_app test_single_instance.cpp test_crash_dump.cpp test_install_pipeline.cpp)
target_link_libraries(unit_app PRIVATE zep_app)
