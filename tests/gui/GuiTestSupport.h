#pragma once
// Fakes for the window tests: an encoder that records its calls, and an
// interface server that answers every connection from a thread of its own.
#include "shell/BaseDoorlock.h"
#include "shell/MainForm.h"

#include <QByteArray>
#include <QObject>
#include <QThread>
#include <QVector>

#include <atomic>
#include <functional>
#include <mutex>

class QTcpServer;

namespace dktest {

// An encoder that records its calls. WriteCard and ReadCard give CardNo from
// NextCardNo when Succeed is set.
class TestEncoder final : public dk::TBaseDoorlock {
public:
    struct Write {
        QByteArray RegisterId, Building, Floor, Room, GuestName;
        dk::TDateTime BeginDate, BeginTime, EndDate, EndTime;
        bool IsCopy;
    };

    bool Succeed = true;
    qint64 NextCardNo = 1234567;
    int OptionForms = 0, Opens = 0, Closes = 0, Beeps = 0, Reads = 0, Erases = 0;
    QVector<Write> Writes;
    std::function<void()> OnShowOptionForm, OnWrite, OnRead;

    void ShowOptionForm() override
    {
        ++OptionForms;
        if (OnShowOptionForm)
            OnShowOptionForm();
    }
    bool OpenPort() override { return ++Opens, Succeed; }
    void Beep() override { ++Beeps; }
    bool ClosePort() override { return ++Closes, true; }
    bool WriteCard(const QByteArray& RegisterId, const QByteArray& RoomBuildingCode, const QByteArray& RoomFloorCode,
                   const QByteArray& RoomNo, const QByteArray& GuestName, dk::TDateTime BeginDate,
                   dk::TDateTime BeginTime, dk::TDateTime EndDate, dk::TDateTime EndTime, bool IsCopy,
                   qint64& CardNo) override
    {
        if (OnWrite)
            OnWrite();
        Writes.push_back({RegisterId, RoomBuildingCode, RoomFloorCode, RoomNo, GuestName, BeginDate, BeginTime,
                          EndDate, EndTime, IsCopy});
        if (Succeed)
            CardNo = NextCardNo;
        return Succeed;
    }
    bool ReadCard(qint64& CardNo) override
    {
        ++Reads;
        if (OnRead)
            OnRead();
        if (Succeed)
            CardNo = NextCardNo;
        return Succeed;
    }
    bool EraseCard() override { return ++Erases, Succeed; }
};

// Listens on a thread of its own and answers "OK" + NUL to every connection.
class AnswerServer final : public dk::IInterfaceServer {
public:
    AnswerServer();
    ~AnswerServer() override;

    QString Start(quint16 port, dk::IMemo& memo) override;
    void Stop() override;

    std::atomic<int> Starts{0}, Stops{0};
    std::atomic<bool> Listening{false};
    std::atomic<quint16> Port{0};
    dk::IMemo* Memo = nullptr;

private:
    QThread m_thread;
    QObject* m_anchor; // lives on m_thread
    QTcpServer* m_tcp = nullptr;
};

// Sends a request to the port on 127.0.0.1 and returns the answer up to its
// NUL ("" when none came within the time limit).
QByteArray Ask(quint16 port, const QByteArray& request = "ping");

} // namespace dktest
