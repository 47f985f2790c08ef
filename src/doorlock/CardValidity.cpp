#include "doorlock/CardValidity.h"

#include "core/CodePage.h"
#include "doorlock/CardOperation.h"

namespace dk {
namespace {

// Days since 1899-12-30 of 2000-01-01 and of 2100-01-01.
constexpr TDateTime kFirstDay = 36526;
constexpr TDateTime kPastLastDay = 73051;

bool InCardYears(TDateTime t)
{
    return t >= kFirstDay && t < kPastLastDay;
}

// "|" separates the card data's fields; a control character (a line break
// among them) has no place in a room text either. Bytes, not characters: the
// encoder library splits the card data by bytes.
bool ForgesFields(const QByteArray& text)
{
    for (const char c : text)
        if (c == '|' || uchar(c) < 0x20 || uchar(c) == 0x7F)
            return true;
    return false;
}

} // namespace

QByteArray CardRefusal(const TIssueRequest& request, TDateTime begin)
{
    const struct {
        const char16_t* Name;
        const QByteArray& Text;
    } roomTexts[] = {{u"楼栋", request.RoomBuildingCode}, {u"楼层", request.RoomFloorCode}, {u"房号", request.RoomNo}};
    for (const auto& room : roomTexts) {
        if (ForgesFields(room.Text))
            return Ansi(u"发卡请求被拒绝：") + Ansi(room.Name) + Ansi(u"含有“|”或控制字符");
        // Read back in the code page, a text ending in a lead byte would take
        // the next "|" into its last character and merge two fields.
        if (EndsInLeadByte(room.Text))
            return Ansi(u"发卡请求被拒绝：") + Ansi(room.Name)
                + Ansi(u"以双字节字符的前导字节结尾，会与卡数据的下一栏合并");
        if (!RoundTripsInAnsi(room.Text))
            return Ansi(u"发卡请求被拒绝：") + Ansi(room.Name) + Ansi(u"含有系统代码页无法原样读回的字节");
    }
    const TDateTime end = request.CheckOut;
    if (!InCardYears(begin) || !InCardYears(end))
        return Ansi(u"发卡请求被拒绝：卡的开始或结束时间不在2000年至2099年之间（开始 ") + FormatDateTimeText(begin)
            + Ansi(u"，结束 ") + FormatDateTimeText(end) + Ansi(u"）");
    if (end <= begin)
        return Ansi(u"发卡请求被拒绝：卡的结束时间不晚于开始时间（开始 ") + FormatDateTimeText(begin) + Ansi(u"，结束 ")
            + FormatDateTimeText(end) + Ansi(u"）");
    return {};
}

} // namespace dk
