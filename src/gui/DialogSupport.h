#pragma once
// Small pieces shared by the program's windows and dialogs: the bundled
// pictures, the "提示" message box, dialog sizing and the entry trimming rule.
// Main thread only.
#include <QIcon>
#include <QMessageBox>
#include <QPixmap>
#include <QSize>
#include <QString>

class QLineEdit;
class QWidget;

namespace dk {

// A picture of the bundled icon set by its theme name ("preferences-system",
// "dialog-password", "application-exit", "help-about", "system-lock-screen").
QIcon BundledIcon(const QString& name);
QPixmap BundledPixmap(const QString& name, int size);
// The About box's picture, 132 x 238.
QPixmap AboutPicture();

// A message box titled "提示" with the given icon, the text and an OK button;
// returns when it is closed.
void ShowNotice(QWidget* parent, QMessageBox::Icon icon, const QString& text);

// Gives a dialog its design size, grown where its layout needs more room for
// the fonts at hand, and fixes it there (a dialog frame that does not resize).
void FixDialogSize(QWidget* dialog, QSize designSize);

// An entry whose input is shown as "*".
void MakePasswordEdit(QLineEdit* edit);

} // namespace dk
