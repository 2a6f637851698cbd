// GoogleTest entry point for tests that need Qt: creates the application
// object first (the offscreen platform is set by CMake for every test).
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <clocale>
#include <cstdio>
#include <cstring>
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
  // Keys, settings and run markers of the tests never reach the user's own
  // folders, and test programs running at once never share them.
  QTemporaryDir xdg;
  if (xdg.isValid()) {
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(xdg.filePath(QStringLiteral("config"))));
    qputenv("XDG_STATE_HOME", QFile::encodeName(xdg.filePath(QStringLiteral("state"))));
  }
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  // Every parameter prints as itself (a PrintTo beside its type), so a
  // failing row names itself instead of showing its bytes. Test discovery
  // lists the tests at build time, so a type without one fails the build.
  const ::testing::UnitTest& all = *::testing::UnitTest::GetInstance();
  int bytesOnly = 0;
  for (int i = 0; i < all.total_test_suite_count(); ++i) {
    const ::testing::TestSuite& suite = *all.GetTestSuite(i);
    for (int j = 0; j < suite.total_test_count(); ++j) {
      const char* param = suite.GetTestInfo(j)->value_param();
      if (!param || !std::strstr(param, "-byte object <")) continue;
      std::fprintf(stderr, "%s: its parameter prints as bytes: give its type a PrintTo\n", suite.name());
      ++bytesOnly;
      break;
    }
  }
  if (bytesOnly) return 1;
  return RUN_ALL_TESTS();
}
