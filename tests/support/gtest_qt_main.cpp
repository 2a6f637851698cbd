// GoogleTest entry point for tests that need Qt: creates the application
// object first (the offscreen platform is set by CMake for every test).
#include <gtest/gtest.h>

#include <QApplication>
#include <clocale>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
