#include "app/InfoMemo.h"

#include <QThread>

namespace dk {

TInfoMemo::TInfoMemo(QWidget* parent)
    : QPlainTextEdit(parent)
{
    setObjectName(QStringLiteral("InfoMemo"));
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void TInfoMemo::AppendLine(const QString& line)
{
    if (QThread::currentThread() == thread()) {
        appendPlainText(line);
        return;
    }
    QMetaObject::invokeMethod(
        this, [this, line] { appendPlainText(line); }, Qt::QueuedConnection);
}

} // namespace dk
