#pragma once
// One turn per room: card operations for one room take it first, so that
// they follow each other in arrival order (a copy sees the stamp of the new
// card issued before it) while other rooms go on.
//
// Thread-safe: m_mutex guards the map; a room's turn is a FairMutex of its
// own, taken outside it. The map never shrinks: one small lock per room.
#include "core/FairMutex.h"
#include "core/Mutex.h"

#include <QByteArray>

#include <map>
#include <memory>
#include <mutex>

namespace dk {

class TRoomTurns {
public:
    // Waits for the room's turn; held until the returned lock ends.
    std::unique_lock<FairMutex> Take(const QByteArray& roomNo) EXCLUDES(m_mutex);

private:
    TMutex m_mutex;
    std::map<QByteArray, std::unique_ptr<FairMutex>> m_rooms GUARDED_BY(m_mutex);
};

} // namespace dk
