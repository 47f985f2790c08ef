#pragma once
// The police guest-registration device (interface kind 2). The system only asks
// it for the current guest and to show its own options; the device owns the
// guest it hands out. Calls are made while TAppContext::DeviceLock is held.
#include <QByteArray>

namespace dk {

// The guest whose registration is reported. Texts in the system code page.
struct TGuest {
    QByteArray RoomNo;
    QByteArray EnterTime;
    QByteArray IdCardType; // the device's own; the answer always carries 11
    QByteArray IdCardNo;
    QByteArray Name;
    QByteArray Nationality;
    QByteArray GenderID; // a decimal integer as text
    QByteArray Salutation; // the device's own; the answer carries GenderID + 1
    QByteArray CountryCode;
    QByteArray ProvinceCode;
    QByteArray Address;
    QByteArray Birthday;
};

class TBasePolice {
public:
    virtual ~TBasePolice() = default;
    virtual void ShowOptionForm() { }
    // The current guest, valid until the next call; null when there is none.
    virtual const TGuest* GetGuest() { return nullptr; }
};

} // namespace dk
