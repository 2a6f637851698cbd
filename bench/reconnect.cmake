# The program's share of a core while its serial device is gone, and the time
# from the device's return to the first good reading, against calvor-sim.
add_executable(reconnect_probe ${CMAKE_CURRENT_LIST_DIR}/reconnect_probe.cpp)
target_include_directories(reconnect_probe PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/include)
target_link_libraries(reconnect_probe PRIVATE calvor_app)
add_dependencies(reconnect_probe calvor-sim)
