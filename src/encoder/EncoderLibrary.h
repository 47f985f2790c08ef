#pragma once
// The lock vendor's six library functions as the driver calls them, behind one
// interface with two bindings: TMFDLL loads the library into the program,
// THostedMFDLL calls it in dk-encoder-host, a supervised process of its own
// ([DoorlockOption] EncoderHost chooses; CreateEncoderLibrary builds it).
//
// Not thread-safe, like the library itself: callers serialise their calls.
#include <QByteArray>

#include <cstdint>
#include <functional>
#include <stdexcept>

namespace dk {

// A call that did not complete: it ran over its time budget, or the process
// that held the library ended or answered nonsense. The binding has then
// already started the library afresh (or will at the next call). Raised by the
// hosted binding only.
class EEncoderCallFailed : public std::runtime_error {
public:
    // reason: in the system code page, e.g. "超过20秒未返回".
    explicit EEncoderCallFailed(QByteArray reason)
        : std::runtime_error(reason.toStdString())
        , Reason(std::move(reason))
    {
    }
    QByteArray Reason;
};

class IEncoderLibrary {
public:
    virtual ~IEncoderLibrary() = default;

    // False when the library or one of its functions could not be found;
    // every call then fails without reaching it (InitSoft false, result codes
    // 0, buffers left as they are).
    virtual bool Loaded() const = 0;
    // Why the library is unusable, in the system code page; empty when loaded.
    virtual QByteArray Error() const = 0;

    // Asked by the driver before each card operation: true when the library
    // was started afresh since the driver last opened the port (the hosted
    // binding after a failed call or a host that ended), so that the driver
    // opens it again before its own calls. The next InitSoft clears it. Raises
    // EEncoderCallFailed when a library that is gone cannot be started again.
    virtual bool NeedsReopen() { return false; }

    // Any non-zero result of the library is true.
    virtual bool InitSoft(const QByteArray& softPath) = 0;
    virtual std::int16_t MakeCardOpenPort(std::int32_t port) = 0;
    virtual std::int16_t makecard(std::int32_t flag, const QByteArray& cardData) = 0;
    // cardNo: 17 bytes.
    virtual std::int16_t GetCardNo(char* cardNo) = 0;
    // cardData: 201 bytes.
    virtual std::int16_t decodedata(char* cardData) = 0;
    // cardNo: the 17-byte buffer as GetCardNo filled it; the library may change it.
    virtual std::int16_t CancleCard(char* cardNo) = 0;

    // decodedata, then GetCardNo, as a card is read; afterDecode runs between
    // the two with decodedata's result (cardData filled). A call that does not
    // complete raises EEncoderCallFailed as on its own, after afterDecode when
    // it is GetCardNo. The hosted binding sends both in one round trip.
    virtual void DecodeThenGetCardNo(char* cardData, char* cardNo, const std::function<void(std::int16_t)>& afterDecode)
    {
        afterDecode(decodedata(cardData));
        GetCardNo(cardNo);
    }
};

} // namespace dk
