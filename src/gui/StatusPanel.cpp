/*
 * Turns a run status into four short texts and shows them in the main window's status bar.
 * StatusTexts does the wording without touching a widget, and TStatusPanel::Show copies its result
 * into the labels. Long messages are cut for the label, while the tool tip takes the uncut one
 * from the status. An empty encoder or requests text hides its field.
 */
#include "gui/StatusPanel.h"

#include <QLabel>
#include <QStatusBar>

namespace dk {
namespace {

// A message on one line, cut to what a status field can show.
QString Short(const QString& message)
{
    constexpr int kMaxChars = 40;
    const QString line = message.simplified();
    // The ellipsis counts towards the limit: 40 characters stay whole, while 41 become the first
    // 39 and the ellipsis.
    return line.size() <= kMaxChars ? line : line.left(kMaxChars - 1) + QChar(0x2026);
}

// The order of the tests decides: a server that is stopping shows that even while Listening is
// still set, and a stop reason matters only when it does neither.
QString ServerText(const TServerStatus& s)
{
    if (!s.Stopping.isEmpty())
        return QStringLiteral(u"正在停止：%1").arg(s.Stopping);
    if (s.Listening)
        return QStringLiteral(u"监听端口 %1").arg(s.Port);
    if (s.StopReason.isEmpty())
        return QStringLiteral(u"服务器已停止");
    return QStringLiteral(u"服务器已停止：%1").arg(Short(s.StopReason));
}

QString EncoderText(const TEncoderStatus& e)
{
    switch (e.State) {
    case TEncoderStatus::TState::Open: return QStringLiteral(u"发卡器：已打开");
    case TEncoderStatus::TState::Working: return QStringLiteral(u"发卡器：正常");
    case TEncoderStatus::TState::Failed:
    case TEncoderStatus::TState::Unresponsive: return QStringLiteral(u"发卡器：%1").arg(Short(e.Message));
    case TEncoderStatus::TState::NotOpened: return QStringLiteral(u"发卡器：未打开");
    case TEncoderStatus::TState::NotReported: break;
    }
    // The empty text for NotReported is what makes Show hide the encoder field.
    return {};
}

QString StoreText(const TStoreStatus& s)
{
    QString text;
    switch (s.State) {
    case TStoreStatus::TState::Answering: text = QStringLiteral(u"记录库：正常"); break;
    case TStoreStatus::TState::Failing: text = QStringLiteral(u"记录库故障：%1").arg(Short(s.Message)); break;
    case TStoreStatus::TState::Unknown: text = QStringLiteral(u"记录库：未使用"); break;
    }
    // Added whatever the state, so waiting records show up beside a failing store as well as an
    // answering one.
    if (s.RecordsWaiting > 0)
        text += QStringLiteral(u"，%1 条记录等待保存").arg(s.RecordsWaiting);
    return text;
}

QLabel* Field(QStatusBar& bar, const char* name, int stretch)
{
    auto* label = new QLabel(&bar);
    label->setObjectName(QLatin1String(name));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    bar.addWidget(label, stretch);
    return label;
}

} // namespace

TStatusTexts StatusTexts(const TRunStatus& status)
{
    TStatusTexts t;
    t.Server = ServerText(status.Server);
    t.Encoder = EncoderText(status.Encoder);
    t.Store = StoreText(status.Store);
    // A negative count means there is no number to show; zero is a real count and is shown.
    t.Requests = status.Server.RequestsToday < 0 ? QString()
                                                 : QStringLiteral(u"今日请求：%1").arg(status.Server.RequestsToday);
    return t;
}

// Each initialiser adds its label to the bar, so the order of the member declarations is the order
// on screen. The store field takes twice the spare width of the server and encoder fields, and the
// requests field takes none.
TStatusPanel::TStatusPanel(QStatusBar& bar)
    : ServerLabel(Field(bar, "ServerStatusLabel", 1))
    , EncoderLabel(Field(bar, "EncoderStatusLabel", 1))
    , StoreLabel(Field(bar, "StoreStatusLabel", 2))
    , RequestsLabel(Field(bar, "RequestsStatusLabel", 0))
{
}

void TStatusPanel::Show(const TRunStatus& status)
{
    const TStatusTexts t = StatusTexts(status);
    ServerLabel->setText(t.Server);
    ServerLabel->setToolTip(status.Server.StopReason);
    EncoderLabel->setText(t.Encoder);
    EncoderLabel->setToolTip(status.Encoder.Message);
    EncoderLabel->setVisible(!t.Encoder.isEmpty());
    StoreLabel->setText(t.Store);
    StoreLabel->setToolTip(status.Store.Message);
    RequestsLabel->setText(t.Requests);
    RequestsLabel->setVisible(!t.Requests.isEmpty());
}

} // namespace dk
