# The chart window following a large growing data file on a real platform:
# the program's CPU share and the largest gap between ticks of a run.
add_executable(chart_follow_probe ${CMAKE_CURRENT_LIST_DIR}/chart_follow_probe.cpp)
target_include_directories(chart_follow_probe PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/include)
target_link_libraries(chart_follow_probe PRIVATE calvor_app)
add_dependencies(chart_follow_probe calvor-sim gen_datafile)
