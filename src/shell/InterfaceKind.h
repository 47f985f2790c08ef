#pragma once
// The interface kinds the shell can serve, and what each kind decides: the
// title, the port setting, the memo line when the server starts and the
// handler class. This program runs kind 1, the door-lock interface.
#include "shell/MessageHandler.h"

#include <QString>

#include <memory>

namespace dk {

struct TAppContext;
class TSysOption;

inline constexpr int kDoorlockInterface = 1;
inline constexpr int kPoliceInterface = 2;
inline constexpr int kMemberInterface = 3;

struct TInterfaceKindInfo {
    int Kind;
    const char16_t* Title;       // application title and window caption
    qint32 TSysOption::*PortNo;  // the port setting
    const char16_t* StartLine;   // memo line when the server starts
    // Creates the kind's handler for one request; null while the kind has none.
    std::unique_ptr<TMessageHandler> (*CreateHandler)(TAppContext& ctx, IMemo* memo);
};

// The entry of a kind; null for a kind the shell does not know.
const TInterfaceKindInfo* FindInterfaceKind(int kind);

// The kind's port from ctx.SysOption into port; the error text when the setting
// is no TCP port number, empty otherwise.
QString KindPort(const TAppContext& ctx, const TInterfaceKindInfo& kind, quint16& port);

// A fresh handler of the context's running kind (ctx.InterfaceKind); null when
// the kind is unknown or has no handler. Called once per request.
std::unique_ptr<TMessageHandler> CreateMessageHandler(TAppContext& ctx, IMemo* memo);

// Line added to the memo when the server stops.
QString ServerStoppedLine();

} // namespace dk
