#pragma once
// Which cards may be handed to the encoder. The card data holds two-digit
// years and "|"-separated fields, so a card is refused when it would never
// open its door (it ends at or before it begins, or begins or ends outside
// the years 2000 to 2099) or when a room text would forge or merge fields of
// the card data ("|" or a control character in the building, floor or room;
// one whose code-page bytes end in a lead byte, which would take the next "|"
// into its last character; or one that does not read back as the same bytes).
//
// Pure functions; thread-safe.
#include "core/DateTime.h"

#include <QByteArray>

namespace dk {

struct TIssueRequest;

// Why no card may be written for the request when it begins at begin, as a
// log text in the system code page; empty when the card may be written.
QByteArray CardRefusal(const TIssueRequest& request, TDateTime begin);

} // namespace dk
