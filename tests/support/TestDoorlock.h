#pragma once
// A card encoder for tests: records every call, answers as told. Thread-safe.
#include "core/DateTime.h"
#include "shell/BaseDoorlock.h"

#include <QByteArray>

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace dktest {

class TTestDoorlock final : public dk::TBaseDoorlock {
public:
    struct WriteCall {
        QByteArray RegisterId, RoomBuildingCode, RoomFloorCode, RoomNo, GuestName;
        dk::TDateTime BeginDate, BeginTime, EndDate, EndTime;
        bool IsCopy;
    };

    // What the next calls do. Set by the test's thread while the server's
    // workers may read them.
    std::atomic<bool> Succeed = true;
    std::atomic<bool> Raise = false; // raise an error as a card number that does not convert would
    std::atomic<qint64> CardNo = 255; // the number a successful WriteCard or ReadCard gives
    // Run inside WriteCard / ReadCard before they answer (e.g. to look at the
    // store or move a clock), and by ShowOptionForm.
    std::function<void()> DuringWrite, DuringRead, OnShowOptionForm;

    void ShowOptionForm() override
    {
        ++m_optionForms;
        if (OnShowOptionForm)
            OnShowOptionForm();
    }
    bool OpenPort() override { return ++m_opens, Succeed; }
    void Beep() override { ++m_beeps; }
    bool ClosePort() override { return ++m_closes, true; }

    bool WriteCard(const QByteArray& RegisterId, const QByteArray& RoomBuildingCode, const QByteArray& RoomFloorCode,
        const QByteArray& RoomNo, const QByteArray& GuestName, dk::TDateTime BeginDate, dk::TDateTime BeginTime,
        dk::TDateTime EndDate, dk::TDateTime EndTime, bool IsCopy, qint64& OutCardNo) override
    {
        std::lock_guard guard(m_mutex);
        if (!BeforeWrite(CardNo))
            return false; // the card is not touched
        m_writes.push_back({RegisterId, RoomBuildingCode, RoomFloorCode, RoomNo, GuestName, BeginDate, BeginTime,
            EndDate, EndTime, IsCopy});
        if (DuringWrite)
            DuringWrite();
        return Answer(OutCardNo);
    }

    bool ReadCard(qint64& OutCardNo) override
    {
        std::lock_guard guard(m_mutex);
        ++m_reads;
        if (DuringRead)
            DuringRead();
        return Answer(OutCardNo);
    }

    bool EraseCard() override
    {
        std::lock_guard guard(m_mutex);
        ++m_erases;
        qint64 unused = 0;
        return Answer(unused);
    }

    std::vector<WriteCall> Writes() const
    {
        std::lock_guard guard(m_mutex);
        return m_writes;
    }
    int Reads() const
    {
        std::lock_guard guard(m_mutex);
        return m_reads;
    }
    int Erases() const
    {
        std::lock_guard guard(m_mutex);
        return m_erases;
    }
    // Called on the main thread only.
    int OptionForms() const { return m_optionForms; }
    int Opens() const { return m_opens; }
    int Closes() const { return m_closes; }
    int Beeps() const { return m_beeps; }

private:
    bool Answer(qint64& OutCardNo) const
    {
        if (Raise)
            throw std::runtime_error("'XYZ' is not a valid integer value");
        if (Succeed)
            OutCardNo = CardNo;
        return Succeed;
    }

    mutable std::mutex m_mutex;
    std::vector<WriteCall> m_writes;
    int m_reads = 0;
    int m_erases = 0;
    int m_optionForms = 0, m_opens = 0, m_closes = 0, m_beeps = 0;
};

} // namespace dktest
