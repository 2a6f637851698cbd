# A run continuing a long sealed file: the Start, the tick with the live
# hold, and the chart following it, with the peak memory of each.
add_executable(longrun_probe ${CMAKE_CURRENT_LIST_DIR}/longrun_probe.cpp)
target_include_directories(longrun_probe PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/include)
target_link_libraries(longrun_probe PRIVATE calvor_acquisition calvor_livehold calvor_chart)
add_dependencies(longrun_probe records_bench)
