#pragma once
// The member-card device (interface kind 3). The system writes and reads member
// cards through it and lets it open, close and beep from the test dialog.
// Calls are made while TAppContext::DeviceLock is held.
#include <QByteArray>

namespace dk {

class TBaseMember {
public:
    virtual ~TBaseMember() = default;

    virtual void ShowOptionForm() { }
    virtual bool OpenPort() { return false; }
    virtual bool ClosePort() { return false; }
    virtual void Reserved() { } // never called by this system
    virtual void Beep() { }
    // Texts in the system code page; Channel -1 is the hotel's own member card,
    // 11 the alliance card.
    virtual bool WriteCard(const QByteArray& CardNo, const QByteArray& Text2, const QByteArray& Text3,
        const QByteArray& Text4, qint32 Channel)
    {
        (void)CardNo, (void)Text2, (void)Text3, (void)Text4, (void)Channel;
        return false;
    }
    // On success the out values point to NUL-terminated texts in the system
    // code page that stay the device's; the caller sets them to null first and
    // copies them at once. A value left null counts as an empty text.
    virtual bool ReadCard(bool Flag, const char** CardNo, const char** Password, const char** ExpireDate,
        const char** GuestName, const char** Score, qint32 Channel)
    {
        (void)Flag, (void)CardNo, (void)Password, (void)ExpireDate, (void)GuestName, (void)Score, (void)Channel;
        return false;
    }
};

// What a read gives: copies of the device's five out values (null: empty).
struct TMemberCard {
    QByteArray CardNo;
    QByteArray Password;
    QByteArray ExpireDate;
    QByteArray GuestName;
    QByteArray Score;
};

// Calls ReadCard with the five out values set to null and copies them into
// Card at once, whatever the result. The caller holds TAppContext::DeviceLock.
bool ReadMemberCard(TBaseMember& Device, bool Flag, TMemberCard& Card, qint32 Channel);

} // namespace dk
