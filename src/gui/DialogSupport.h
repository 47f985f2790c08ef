#pragma once
// Small pieces shared by the program's windows and dialogs: the bundled
// pictures, the "提示" message box, dialog sizing and the entry trimming rule.
// Main thread only.
#include <QIcon>
#include <QMessageBox>
#include <QPixmap>
#include <QSize>
#include <QString>

#include <functional>

class QLineEdit;
class QWidget;

namespace dk {

// A picture of the bundled icon set by its theme name ("preferences-system",
// "dialog-password", "application-exit", "help-about", "changes-prevent" (a
// padlock: the program's own picture), "document-open-recent" (the history)).
QIcon BundledIcon(const QString& name);
QPixmap BundledPixmap(const QString& name, int size);
// The About box's picture, 132 x 238.
QPixmap AboutPicture();

// The application's title (the running kind's title), under which the error
// box and other program-wide boxes appear. Kept apart from Qt's application
// display name, which the platforms append to every window's frame title.
void SetApplicationTitle(const QString& title);
QString ApplicationTitle();

// The window a dialog without an owner opens over: owner when given, else the
// program's main window (the visible QMainWindow), else the active window.
QWidget* DialogOwner(QWidget* owner);

// An action's caption as a tool tip: without its access key ("(&O)" or "&")
// and without a trailing "...": "选项(&O)..." reads "选项".
QString ToolTipText(const QString& caption);

// Runs work on a thread of its own while the window stays painted and shows
// the busy cursor; the window is disabled until work ends, and every click,
// key or close the user gives meanwhile (to any window) is dropped: nothing
// of it runs afterwards. Returns work's result; what work raises is raised
// here. Main thread only; work must not touch widgets.
bool RunBusy(QWidget* window, const std::function<bool()>& work);

// A message box titled "提示" with the given icon, the text and an OK button;
// returns when it is closed.
void ShowNotice(QWidget* parent, QMessageBox::Icon icon, const QString& text);

// Gives a dialog its design size, grown where its layout needs more room for
// the fonts at hand, and fixes it there (a dialog frame that does not resize).
void FixDialogSize(QWidget* dialog, QSize designSize);

// An entry whose input is shown as "*".
void MakePasswordEdit(QLineEdit* edit);

} // namespace dk
