#include "records/RoomTurns.h"

#include "core/MutexLock.h"

namespace dk {

std::unique_lock<FairMutex> TRoomTurns::Take(const QByteArray& roomNo)
{
    FairMutex* room = nullptr;
    {
        TMutexLock lock(m_mutex);
        auto& slot = m_rooms[roomNo];
        if (!slot)
            slot = std::make_unique<FairMutex>();
        room = slot.get();
    }
    return std::unique_lock<FairMutex>(*room);
}

} // namespace dk
