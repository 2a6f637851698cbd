#pragma once
// The windows were laid out in pixels of a 120 pixels-per-inch screen. These
// helpers turn such design pixels into pixels of the screen in use, so the
// windows keep their proportions whatever the screen's resolution.
#include <QFont>
#include <QRect>
#include <QString>
#include <functional>

class QAbstractButton;
class QDialog;
class QWidget;

namespace dialogs {

// Screen pixels per design pixel: the screen's logical DPI over 120.
double scaleFactor();
int scaled(int px);
QRect scaled(const QRect& r);

// A font of the given family at a design pixel size; when this system lacks
// the family, a metric-compatible Liberation face or else fontconfig's
// substitute is used.
QFont designFont(const QString& family, int px, bool bold = false);

// Scales the places and sizes that a .ui file gave the form's controls in
// design pixels, and fixes the form's client area at clientW x clientH.
// Descends into frames, group boxes and notebook pages, never into the
// inner parts of compound controls (a spin box's edit, a notebook's tab bar).
void scaleForm(QWidget* form, int clientW, int clientH);
// The same for the controls within `parent` alone, for a part of a form
// built after the form was scaled.
void scaleControls(QWidget* parent);

// A fixed-size dialog of the design: a dialog border that does not resize,
// the controls scaled, the client area clientW x clientH, and `ok` and
// `cancel` closing it with OK and with Cancel.
void setUpDialog(QDialog* dialog, int clientW, int clientH, QAbstractButton* ok, QAbstractButton* cancel);

// Widens the form's radio buttons and check boxes whose text the design
// width would cut: this platform's indicators and substituted fonts are
// wider than the design's. Call it after the fonts are set.
void fitButtonTexts(QWidget* form);

// Runs `setUp` once, as the form is first shown and before it is drawn. A
// form's faces, and whatever fits texts to them, belong there: Qt loads a
// font engine for every face and size a control measures, and the dialogs
// are all made before the main window shows.
void atFirstShowing(QWidget* form, std::function<void()> setUp);

}  // namespace dialogs
