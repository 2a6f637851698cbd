// GoogleTest entry point for tests that need Qt: creates the application
// object first (the offscreen platform is set by CMake for every test).
#include <gtest/gtest.h>

#include <QApplication>
#include <clocale>
#include <utility>

int main(int argc, char** argv) {
  // Test discovery runs the binaries during the build, outside CTest's
  // environment: they are screenless either way.
  const std::pair<const char*, const char*> defaults[] = {
      {"QT_QPA_PLATFORM", "offscreen"},
      {"LC_ALL", "C.UTF-8"},
      {"CALVOR_SIM", CALVOR_SIM_PATH},
      {"CALVOR_BIN", CALVOR_BIN_PATH},
      {"CALVOR_SOURCE_DIR", CALVOR_SOURCE_PATH},
  };
  for (const auto& [name, value] : defaults)
    if (qEnvironmentVariableIsEmpty(name)) qputenv(name, value);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
