# The install window's pure pieces: the folder shown and the progress text.
zep_unit_test(unit_install_ui test_install_ui.cpp)
target_link_libraries(unit_install_ui PRIVATE zep_install_mode)
