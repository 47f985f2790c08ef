/*
 * Completes an error message with a full stop and shows it under the application's title.
 */
#include "gui/ErrorBox.h"

#include "gui/DialogSupport.h"

#include <QApplication>
#include <QMessageBox>

#include <algorithm>

namespace dk {

QString ErrorBoxText(const QString& message)
{
    if (message.endsWith(QLatin1Char('.')) || message.endsWith(QChar(0x3002)))
        return message;
    // A Chinese message ends with the Chinese full stop.
    const bool chinese = std::any_of(message.begin(), message.end(), [](QChar c) { return c.unicode() >= 0x2E80; });
    // One character from 0x2E80 upwards anywhere is enough: "COM1打开失败" gets "。", "Open failed"
    // gets ".", and an empty message becomes ".".
    return message + (chinese ? QChar(0x3002) : QLatin1Char('.'));
}

void ShowErrorBox(QWidget* parent, const QString& message)
{
    QMessageBox::critical(parent, ApplicationTitle(), ErrorBoxText(message));
}

} // namespace dk
