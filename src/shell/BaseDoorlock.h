#pragma once
// The lock encoder interface. Every caller reaches the encoder through the
// context's Doorlock and these operations; the base class itself does nothing
// and reports failure. Callers serialise card operations with
// TAppContext::DeviceLock; implementations need not be thread-safe.
#include "core/DateTime.h"

#include <QByteArray>

#include <functional>
#include <stdexcept>
#include <utility>

namespace dk {

// Raised by WriteCard when the encoder was asked to write the card but no card
// number can be handed back: the card was written and its number text is not
// a card number (Written true), or the write did not complete and what became
// of the card is unknown (Written false). CardNoText: the card number as the
// issue record keeps it. The caller answers the request as failed.
class EUnconfirmedCard : public std::runtime_error {
public:
    EUnconfirmedCard(QByteArray cardNoText, bool written)
        : std::runtime_error("card written without a card number")
        , CardNoText(std::move(cardNoText))
        , Written(written)
    {
    }
    QByteArray CardNoText;
    bool Written;
};

class TBaseDoorlock {
public:
    virtual ~TBaseDoorlock() = default;

    virtual void ShowOptionForm() { }
    virtual bool OpenPort() { return false; }
    virtual void Beep() { }
    virtual bool ClosePort() { return false; }
    // Texts in the system code page. CardNo is set to the new card's number
    // on success only. May raise EUnconfirmedCard.
    virtual bool WriteCard(const QByteArray& RegisterId, const QByteArray& RoomBuildingCode,
        const QByteArray& RoomFloorCode, const QByteArray& RoomNo, const QByteArray& GuestName, TDateTime BeginDate,
        TDateTime BeginTime, TDateTime EndDate, TDateTime EndTime, bool IsCopy, qint64& CardNo)
    {
        (void)RegisterId, (void)RoomBuildingCode, (void)RoomFloorCode, (void)RoomNo, (void)GuestName;
        (void)BeginDate, (void)BeginTime, (void)EndDate, (void)EndTime, (void)IsCopy, (void)CardNo;
        return false;
    }
    // CardNo is set on success only.
    virtual bool ReadCard(qint64& CardNo)
    {
        (void)CardNo;
        return false;
    }
    virtual bool EraseCard() { return false; }

    // The caller's step between reading the card's number and writing the
    // card (the card operation journals the number there): WriteCard calls it
    // with the number it read and, when it answers false, fails without
    // writing the card. Set and cleared by the caller holding the device lock.
    void SetBeforeWrite(std::function<bool(qint64 CardNo)> hook) { m_beforeWrite = std::move(hook); }

protected:
    bool BeforeWrite(qint64 CardNo) const { return !m_beforeWrite || m_beforeWrite(CardNo); }

private:
    std::function<bool(qint64)> m_beforeWrite;
};

} // namespace dk
