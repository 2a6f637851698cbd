# CPU time of one sampling tick, and the latency of one data-file append
# with its flush to disk.
add_executable(acquisition_bench ${CMAKE_CURRENT_LIST_DIR}/acquisition_bench.cpp)
target_include_directories(acquisition_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/include)
target_link_libraries(acquisition_bench PRIVATE calvor_acquisition benchmark::benchmark)
