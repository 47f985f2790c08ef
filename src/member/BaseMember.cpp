/*
 * Reads a card through the device's pointer-based ReadCard and hands back copies that no longer
 * depend on the device's memory. Every field of Card is overwritten, so no text from an earlier
 * read remains.
 */
#include "member/BaseMember.h"

namespace dk {

bool ReadMemberCard(TBaseMember& Device, bool Flag, TMemberCard& Card, qint32 Channel)
{
    const char* cardNo = nullptr;
    const char* password = nullptr;
    const char* expireDate = nullptr;
    const char* guestName = nullptr;
    const char* score = nullptr;
    const bool read = Device.ReadCard(Flag, &cardNo, &password, &expireDate, &guestName, &score, Channel);
    // QByteArray(nullptr) is the empty text.
    Card.CardNo = QByteArray(cardNo);
    Card.Password = QByteArray(password);
    Card.ExpireDate = QByteArray(expireDate);
    Card.GuestName = QByteArray(guestName);
    Card.Score = QByteArray(score);
    return read;
}

} // namespace dk
