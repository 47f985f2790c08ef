#pragma once
// The main window's status bar: the interface server (listening port, or
// stopped and why), the encoder (how its port's last open ended), the record
// store (answering, or failing with the database's message, and the records
// waiting to be stored) and the requests served today. Each field shows a
// short text; its tool tip holds the whole message. Main thread only.
#include "shell/RunStatus.h"

#include <QString>

class QLabel;
class QStatusBar;

namespace dk {

// The four fields' texts for a status.
struct TStatusTexts {
    QString Server;
    QString Encoder;
    QString Store;
    QString Requests;
};
TStatusTexts StatusTexts(const TRunStatus& status);

class TStatusPanel {
public:
    // Adds the fields to bar (which owns them). bar must outlive the panel.
    explicit TStatusPanel(QStatusBar& bar);

    void Show(const TRunStatus& status);

    QLabel* ServerLabel;
    QLabel* EncoderLabel;
    QLabel* StoreLabel;
    QLabel* RequestsLabel;
};

} // namespace dk
