#pragma once
// The standard error box for an error that escapes a window or dialog handler:
// the message with a full stop added when it has none ("。" after a Chinese
// message), under the application's title, with the error icon and an OK
// button.
#include <QString>

class QWidget;

namespace dk {

QString ErrorBoxText(const QString& message);
void ShowErrorBox(QWidget* parent, const QString& message);

// Runs a window handler; an exception it raises is shown in the error box and
// goes no further, so the window stays as it was.
template <typename F>
void GuardedHandler(QWidget* parent, F&& handler);

} // namespace dk

#include <exception>

template <typename F>
void dk::GuardedHandler(QWidget* parent, F&& handler)
{
    try {
        handler();
    } catch (const std::exception& e) {
        ShowErrorBox(parent, QString::fromUtf8(e.what()));
    } catch (...) {
        ShowErrorBox(parent, QStringLiteral(u"未知错误"));
    }
}
