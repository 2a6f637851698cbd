# N station uploaders against a local PostgreSQL server, and a backfill.
if(TARGET calvor_store)
  add_executable(store_bench ${CMAKE_CURRENT_LIST_DIR}/store_bench.cpp)
  target_include_directories(store_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/include)
  target_link_libraries(store_bench PRIVATE calvor_store calvor_records Qt6::Core)
endif()
