# What chaining and signing cost per record, and Verify's speed on a file
# of 1 M records with its log.
if(TARGET calvor_records)
  add_executable(records_bench ${CMAKE_CURRENT_LIST_DIR}/records_bench.cpp)
  target_link_libraries(records_bench PRIVATE calvor_records benchmark::benchmark)
endif()
