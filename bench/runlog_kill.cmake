# A thousand SIGKILLs of a real run at random moments, with the tally of what
# the data file and its log say afterwards. Needs the tests' run driver.
if(TARGET faults_run_driver AND TARGET calvor-sim)
  add_executable(runlog_kill ${CMAKE_CURRENT_LIST_DIR}/runlog_kill.cpp)
  target_link_libraries(runlog_kill PRIVATE calvor_records Qt6::Core)
  add_dependencies(runlog_kill faults_run_driver calvor-sim)
endif()
