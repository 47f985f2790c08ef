#pragma once
// The main window's information memo: the lines of the interface server's
// start and stop and the daily log's failure reports, as the window shows
// them. Main thread, except AppendLine.
#include "shell/Memo.h"

#include <QPlainTextEdit>

namespace dk {

// The window's information memo. AppendLine may be called from any thread:
// off the main thread the line is queued to it.
class TInfoMemo final : public QPlainTextEdit, public IMemo {
    Q_OBJECT
public:
    explicit TInfoMemo(QWidget* parent);
    void AppendLine(const QString& line) override;
};

} // namespace dk
