#pragma once
// Drives the modal dialogs and message boxes that the code under test opens
// with exec(): each step waits for the active modal widget it matches and
// acts on it. A modal widget that no step takes within the time limit is
// reported as a test failure and closed, so a test never hangs on a dialog.
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <vector>

class QAbstractButton;
class QLineEdit;

namespace dktest {

class ModalDriver : public QObject {
public:
    using Match = std::function<bool(QWidget*)>;
    using Act = std::function<void(QWidget*)>;

    explicit ModalDriver(int unexpectedModalTimeoutMs = 15000);
    ~ModalDriver() override;

    ModalDriver& On(Match match, Act act);
    // A dialog by objectName ("CheckPasswordForm", "ChangePasswordForm", ...).
    ModalDriver& OnDialog(const QString& objectName, Act act);
    // A message box: checks title, text and icon, then presses OK.
    ModalDriver& ExpectBox(const QString& title, const QString& text, QMessageBox::Icon icon);
    // The prompt: types the entry and presses OK.
    ModalDriver& EnterPassword(const QString& entry);
    // The prompt: presses Cancel.
    ModalDriver& CancelPrompt();

    bool AllDone() const { return m_next == m_steps.size(); }
    // Runs events until every step has run (or the time limit passes).
    bool WaitAllDone(int timeoutMs = 20000);

private:
    void Poll();

    struct Step {
        Match match;
        Act act;
    };
    std::vector<Step> m_steps;
    size_t m_next = 0;
    QPointer<QWidget> m_last;
    QPointer<QWidget> m_unexpected;
    qint64 m_unexpectedSince = 0;
    int m_unexpectedTimeoutMs;
    QTimer m_timer;
};

// Helpers for steps. Clicks are queued so that a step returns at once even
// when the click opens another modal dialog.
template <typename T = QWidget>
T* Child(QWidget* parent, const char* name)
{
    return parent->findChild<T*>(QLatin1String(name));
}
void ClickLater(QAbstractButton* button);
void ClickLater(QWidget* parent, const char* buttonName);
void SetText(QWidget* parent, const char* editName, const QString& text);

// The widget that Tab moves to from w (skipping labels and the like).
QWidget* NextTabStop(QWidget* w);

// The title of the standard error box (the application's title).
QString ErrorBoxTitle();

} // namespace dktest
