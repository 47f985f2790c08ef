#pragma once
// The member-card device (interface kind 3). The system writes and reads member
// cards through it and lets it open, close and beep from the test dialog.
// Calls are made while TAppContext::DeviceLock is held.
#include <QByteArray>

namespace dk {

class TBaseMember {
public:
    virtual ~TBaseMember() = default;

    virtual void ShowOptionForm() {}
    virtual bool OpenPort() { return false; }
    virtual bool ClosePort() { return false; }
    virtual void Reserved() {} // never called by this system
    virtual void Beep() {}
    // Texts in the system code page; Channel -1 is the hotel's own member card.
    virtual bool WriteCard(const QByteArray& CardNo, const QByteArray& Text2, const QByteArray& Text3,
                           const QByteArray& Text4, qint32 Channel)
    {
        (void)CardNo, (void)Text2, (void)Text3, (void)Text4, (void)Channel;
        return false;
    }
    // On success the out values point to NUL-terminated texts that stay the
    // device's; the caller sets them to null first and copies them at once.
    virtual bool ReadCard(bool Flag, const char** CardNo, const char** Password, const char** ExpireDate,
                          const char** GuestName, const char** Score, qint32 Channel)
    {
        (void)Flag, (void)CardNo, (void)Password, (void)ExpireDate, (void)GuestName, (void)Score, (void)Channel;
        return false;
    }
};

} // namespace dk
