# Start-up time and peak memory of the program against a bare Qt window.
add_executable(startup_probe ${CMAKE_CURRENT_LIST_DIR}/startup_probe.cpp)
target_link_libraries(startup_probe PRIVATE calvor_app)
