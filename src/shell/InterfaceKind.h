#pragma once
// The interface kinds the shell can serve, and what each kind decides: the
// title, the port setting and the memo line when the server starts. (Which
// handler serves a kind is the program's choice: app/MessageHandlers.h.)
// This program runs kind 1, the door-lock interface.
#include "core/Status.h"

#include <QString>

namespace dk {

struct TAppContext;
class TSysOption;

inline constexpr int kDoorlockInterface = 1;
inline constexpr int kPoliceInterface = 2;
inline constexpr int kMemberInterface = 3;

struct TInterfaceKindInfo {
    int Kind;
    const char16_t* Title; // application title and window caption
    qint32 TSysOption::*PortNo; // the port setting
    const char16_t* StartLine; // memo line when the server starts
};

// The entry of a kind; null for a kind the shell does not know.
const TInterfaceKindInfo* FindInterfaceKind(int kind);

// The kind's port from ctx.SysOption; fails when the setting is no TCP port number.
TExpected<quint16> KindPort(const TAppContext& ctx, const TInterfaceKindInfo& kind);

// Line added to the memo when the server stops.
QString ServerStoppedLine();

} // namespace dk
