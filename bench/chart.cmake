# Chart loading and drawing speed; the data file generator.
add_executable(gen_datafile ${CMAKE_CURRENT_LIST_DIR}/gen_datafile.cpp)
add_executable(chart_bench ${CMAKE_CURRENT_LIST_DIR}/chart_bench.cpp)
target_link_libraries(chart_bench PRIVATE calvor_chartwindow benchmark::benchmark)
