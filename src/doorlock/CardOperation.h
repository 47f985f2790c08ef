#pragma once
// The card operations of the door-lock interface, the one place where the
// encoder is driven for a card: the request handler and the encoder test
// dialog both come here. Each operation holds the context's DeviceLock for its
// whole length, so encoder calls (and the record-store steps around an issue)
// never overlap and are served first come, first served.
//
// Thread-safe; blocking (they wait for the device and the encoder).
#include "core/DateTime.h"

#include <QByteArray>

namespace dk {

struct TAppContext;

// What is asked of a card issue. Texts in the system code page.
struct TIssueRequest {
    QByteArray RegisterId, RoomBuildingCode, RoomFloorCode, RoomNo, GuestName;
    TDateTime CheckIn = 0;  // the stay's check-in moment, delays already applied
    TDateTime CheckOut = 0; // the stay's check-out moment, delays already applied
    bool IsCopy = false;

    // The record store's room key: the three room texts joined.
    QByteArray RoomKey() const { return RoomBuildingCode + RoomFloorCode + RoomNo; }
};

// Issues a card with the check-in rule of ctx.SysOption:
// - room stamps off (UseNativeDoorlockDb): the card begins at CheckIn;
// - a new card: it begins now less DelayMinutes, and once written that moment
//   becomes the room's stamp;
// - a copy: it begins at the room's stamp; a room without one gets now less
//   DelayMinutes as its stamp before the encoder is used.
// With SaveDoorlockRecord every issue, written or not, leaves a record (card
// number 0 when the card was not written). True when the card was written,
// then CardNo holds its number. A card the encoder wrote without a usable
// number, or whose write did not complete (EUnconfirmedCard), is false; its
// record keeps the number the encoder gave, and only a card known written
// moves the room's stamp. Without an encoder (ctx.Doorlock null) the
// card is not written; the store steps run all the same. An error the encoder
// raises ends the operation before the store steps after it.
bool IssueCard(TAppContext& ctx, const TIssueRequest& request, qint64& CardNo);

// ReadCard / EraseCard of the encoder; false without one.
bool ReadCard(TAppContext& ctx, qint64& CardNo);
bool EraseCard(TAppContext& ctx);

// OpenPort / ClosePort / Beep of the encoder (the test dialog's buttons);
// nothing without one.
bool OpenEncoderPort(TAppContext& ctx);
bool CloseEncoderPort(TAppContext& ctx);
void BeepEncoder(TAppContext& ctx);

} // namespace dk
