#include "gui/ErrorBox.h"

#include "gui/DialogSupport.h"

#include <QApplication>
#include <QMessageBox>

namespace dk {

QString ErrorBoxText(const QString& message)
{
    if (message.endsWith(QLatin1Char('.')) || message.endsWith(QChar(0x3002)))
        return message;
    return message + QLatin1Char('.');
}

void ShowErrorBox(QWidget* parent, const QString& message)
{
    QMessageBox::critical(parent, ApplicationTitle(), ErrorBoxText(message));
}

} // namespace dk
