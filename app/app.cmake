# The windows of the shell and the program itself.
add_library(calvor_app STATIC
  shell.cpp shell.h
  about.cpp about.h about.ui
  activation.cpp activation.h
  errorreport.cpp errorreport.h
  qtoperator.cpp qtoperator.h
  segmentpanel.cpp segmentpanel.h
  program.cpp program.h
  resources/calvor.qrc
)
target_include_directories(calvor_app PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(calvor_app PUBLIC
  calvor_shared calvor_config calvor_controller calvor_acquisition calvor_dialogs calvor_chart
  Qt6::Widgets)

add_executable(calvor main.cpp)
target_link_libraries(calvor PRIVATE calvor_app)
set_target_properties(calvor PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})

install(TARGETS calvor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES resources/calvor.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES resources/calvor.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/64x64/apps)
install(FILES resources/calvor.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES resources/calvor.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
