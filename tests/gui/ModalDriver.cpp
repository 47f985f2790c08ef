/*
 * Answers modal windows while a test is blocked inside their event loop. A 20 ms timer keeps
 * firing in that loop and calls Poll(), which hands the active modal window to the next queued
 * step; steps are used strictly in order. A window that no step takes is reported as a test
 * failure after the timeout and closed, so the blocked call can return. Steps fill edits with
 * SetText() and press buttons with ClickLater().
 */
#include "gui/ModalDriver.h"

#include "gui/DialogSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace dktest {

ModalDriver::ModalDriver(int unexpectedModalTimeoutMs)
    : m_unexpectedTimeoutMs(unexpectedModalTimeoutMs)
{
    m_timer.setInterval(20);
    connect(&m_timer, &QTimer::timeout, this, [this] { Poll(); });
    m_timer.start();
}

// Steps still queued are not reported here; a test has to check AllDone() itself.
ModalDriver::~ModalDriver()
{
    m_timer.stop();
}

ModalDriver& ModalDriver::On(Match match, Act act)
{
    m_steps.push_back({std::move(match), std::move(act)});
    return *this;
}

ModalDriver& ModalDriver::OnDialog(const QString& objectName, Act act)
{
    return On([objectName](QWidget* w) { return w->objectName() == objectName; }, std::move(act));
}

// Matches any message box and compares the details inside the step, so a wrong text fails at once
// and the box is still closed.
ModalDriver& ModalDriver::ExpectBox(const QString& title, const QString& text, QMessageBox::Icon icon)
{
    return On([](QWidget* w) { return qobject_cast<QMessageBox*>(w) != nullptr; },
        [title, text, icon](QWidget* w) {
            auto* box = static_cast<QMessageBox*>(w);
            EXPECT_EQ(box->windowTitle(), title);
            EXPECT_EQ(box->text(), text);
            EXPECT_EQ(box->icon(), icon);
            EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
            ClickLater(box->button(QMessageBox::Ok));
        });
}

ModalDriver& ModalDriver::EnterPassword(const QString& entry)
{
    return OnDialog(QStringLiteral("CheckPasswordForm"), [entry](QWidget* w) {
        SetText(w, "edtPswd", entry);
        ClickLater(w, "btnOK");
    });
}

ModalDriver& ModalDriver::CancelPrompt()
{
    return OnDialog(QStringLiteral("CheckPasswordForm"), [](QWidget* w) { ClickLater(w, "btnCancel"); });
}

bool ModalDriver::WaitAllDone(int timeoutMs)
{
    return QTest::qWaitFor([this] { return AllDone(); }, timeoutMs);
}

void ModalDriver::Poll()
{
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible()) {
        m_unexpected = nullptr;
        return;
    }
    // m_last keeps a window that is still waiting for its deferred click from also consuming the
    // next step.
    if (m_next < m_steps.size() && modal != m_last && m_steps[m_next].match(modal)) {
        m_last = modal;
        m_unexpected = nullptr;
        // Copied out and counted before the call, because a step may run the event loop and so
        // re-enter Poll().
        const Act act = m_steps[m_next++].act;
        act(modal);
        return;
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // First sight only starts the count: with a timeout of 3000 the window is reported at the
    // first poll 3000 ms or more later.
    if (m_unexpected != modal) {
        m_unexpected = modal;
        m_unexpectedSince = now;
        return;
    }
    if (now - m_unexpectedSince < m_unexpectedTimeoutMs)
        return;
    QString what = QString::fromLatin1(modal->metaObject()->className()) + QLatin1Char(' ') + modal->objectName()
        + QLatin1Char(' ') + modal->windowTitle();
    if (auto* box = qobject_cast<QMessageBox*>(modal))
        what += QStringLiteral(": ") + box->text();
    ADD_FAILURE() << "unexpected modal window left open: " << what.toStdString();
    m_unexpected = nullptr;
    if (auto* dialog = qobject_cast<QDialog*>(modal))
        dialog->reject();
    else
        modal->close();
}

void ClickLater(QAbstractButton* button)
{
    if (!button) {
        ADD_FAILURE() << "no such button";
        return;
    }
    // The click runs after the step has returned, and is dropped if the button is destroyed before
    // then.
    QTimer::singleShot(0, button, [button] { button->click(); });
}

void ClickLater(QWidget* parent, const char* buttonName)
{
    ClickLater(Child<QAbstractButton>(parent, buttonName));
}

void SetText(QWidget* parent, const char* editName, const QString& text)
{
    auto* edit = Child<QLineEdit>(parent, editName);
    if (!edit) {
        ADD_FAILURE() << "no edit " << editName;
        return;
    }
    edit->setText(text);
}

QWidget* NextTabStop(QWidget* w)
{
    // Goes once round the circular focus chain and gives up on coming back to w.
    for (QWidget* next = w->nextInFocusChain(); next && next != w; next = next->nextInFocusChain())
        if ((next->focusPolicy() & Qt::TabFocus) && next->isEnabled())
            return next;
    return nullptr;
}

QString ErrorBoxTitle()
{
    return dk::ApplicationTitle();
}

} // namespace dktest
