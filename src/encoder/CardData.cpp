#include "encoder/CardData.h"

#include "core/CodePage.h"
#include "core/ConvertError.h"

#include <cstring>

namespace dk {

QByteArray CardDataText(const QByteArray& RoomBuildingCode, const QByteArray& RoomFloorCode, const QByteArray& RoomNo,
    const QByteArray& cardNoText, TDateTime BeginDate, TDateTime EndDate)
{
    return "B" + RoomBuildingCode + "|F" + RoomFloorCode + "|R" + RoomNo + "|S" + "00" + "|A0" + "|Y0" + "|C"
        + cardNoText + "|I" + FormatCardTime(BeginDate) + "|O" + FormatCardTime(EndDate);
}

bool TryCardNoFromText(const QByteArray& text, qint64& cardNo, QByteArray& reason)
{
    // Without this test an empty text would skip the loop and convert to 0.
    if (text.isEmpty()) {
        reason = Ansi(u"卡号为空");
        return false;
    }
    quint64 value = 0;
    int significant = 0;
    for (const char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else {
            reason = Ansi(u"卡号含有十六进制数字以外的字符");
            return false;
        }
        // Counting starts at the first digit that is not zero: "001A" has two significant digits.
        if (significant > 0 || digit != 0)
            ++significant;
        // Tested before the shift, so a seventeenth digit cannot push the first one out of the 64
        // bits.
        if (significant > 16) {
            reason = Ansi(u"卡号超过16位有效数字");
            return false;
        }
        // Each digit fills four bits: "1A" gives 1, then 16 + 10 = 26.
        value = (value << 4) | quint64(digit);
    }
    // Reached only when the whole text converted; a refused text leaves the caller's number as it
    // was.
    cardNo = qint64(value); // two's complement
    return true;
}

qint64 CardNoFromText(const QByteArray& text)
{
    qint64 cardNo = 0;
    QByteArray reason;
    if (!TryCardNoFromText(text, cardNo, reason))
        throw ConversionError(text, QStringLiteral(u"卡号"));
    return cardNo;
}

QByteArray GetResultMessage(qint16 code)
{
    switch (code) {
    case 1: return Ansi(u"制卡完成!");
    case -1: return Ansi(u"没有检测到有效的卡片!");
    case -2: return Ansi(u"没有检测到发卡机!");
    case -3: return Ansi(u"这是无效的卡片!");
    case -4: return Ansi(u"卡的类型不符!");
    case -5: return Ansi(u"卡读写错误!");
    case -6: return Ansi(u"串口未打开!");
    case -7: return Ansi(u"数据提取完毕!");
    case -8: return Ansi(u"系统存取错误!");
    case -9: return Ansi(u"不支持该操作命令!");
    case -10: return Ansi(u"其他错误!");
    default: return Ansi(u"其他未定义错误!");
    }
}

QByteArray BufferText(const char* buffer, qsizetype size)
{
    // The search stops at size, so a buffer filled to the end without a NUL is not read beyond it.
    const void* nul = std::memchr(buffer, 0, size_t(size));
    return QByteArray(buffer, nul ? static_cast<const char*>(nul) - buffer : size);
}

} // namespace dk
