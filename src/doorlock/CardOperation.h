#pragma once
// The card operations of the door-lock interface, the one place where the
// encoder is driven for a card: the request handler and the encoder test
// dialog both come here. Encoder calls hold the context's DeviceLock, so they
// never overlap and are served first come, first served; an issue holds it
// from journalling the issue to journalling its outcome (local writes around
// the card write). The device lock is never held while the record store is
// waited for: reading or cancelling a card never waits for the store. Issues
// for one room follow each other in arrival order (the store's room turn),
// and the store work of one issue waits at most the store's time budget.
//
// Once the program is stopping (TAppContext::DeviceClosing), an operation that
// gets the device leaves the encoder alone: it fails, stores nothing, and the
// log says why.
//
// Thread-safe; blocking (they wait for the device, the encoder, the budget).
#include "core/DateTime.h"

#include <QByteArray>

namespace dk {

struct TAppContext;

// What is asked of a card issue. Texts in the system code page.
struct TIssueRequest {
    QByteArray RegisterId, RoomBuildingCode, RoomFloorCode, RoomNo, GuestName;
    TDateTime CheckIn = 0; // the stay's check-in moment, delays already applied
    TDateTime CheckOut = 0; // the stay's check-out moment, delays already applied
    bool IsCopy = false;

    // The record store's room key: the three room texts joined.
    QByteArray RoomKey() const { return RoomBuildingCode + RoomFloorCode + RoomNo; }
};

// Issues a card with the check-in rule of ctx.SysOption:
// - room stamps off (UseNativeDoorlockDb): the card begins at CheckIn;
// - a new card: it begins now less DelayMinutes, and once written that moment
//   becomes the room's stamp (where the stored one is older);
// - a copy: it begins at the room's stamp (one still waiting in the journal
//   first); a room without one gets now less DelayMinutes as its stamp before
//   the encoder is used. A copy whose stamp the store did not give within the
//   budget fails before the encoder is used.
// With SaveDoorlockRecord every issue, written or not, leaves a record (card
// number 0 when the card was not written). With either setting on, the issue
// is journalled before the encoder is used (an issue that cannot be
// journalled fails there) and reaches the store through the journal: the call
// waits for that until the budget ends, the rest is delivered later.
// True when the card was written, then CardNo holds its number. A card the
// encoder wrote without a usable number, or whose write did not complete
// (EUnconfirmedCard), is false; its record keeps the number the encoder gave,
// and only a card known written moves the room's stamp. Without an encoder
// (ctx.Doorlock null) the card is not written; the store steps run all the
// same. Any other error the encoder raises ends the operation and drops its
// journal entry: nothing is stored.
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
