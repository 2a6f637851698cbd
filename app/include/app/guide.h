#pragma once
// Help > Operator's guide (F1): the guide as HTML, made from
// docs/operator-guide.md when the program is built, opened with the
// desktop's viewer. Found beside the program in the build tree
// (doc/operator-guide.html) or where the package installs it
// (../share/doc/calvor/operator-guide.html from the program's folder); the
// Markdown stands in where the build had no tool to make the HTML.
#include <QString>
#include <QUrl>
#include <functional>

namespace guide {

// The guide's file for a program in `programDir`; empty when there is none.
QString findGuide(const QString& programDir);

// Shows the guide with `open` (the desktop's viewer: QDesktopServices).
// Empty when it was handed to the viewer, otherwise what to tell the operator:
// that there is no guide where it should be, or no program to show it, and
// where the file is to open it by hand.
QString openGuide(const QString& programDir, const std::function<bool(const QUrl&)>& open);

}  // namespace guide
