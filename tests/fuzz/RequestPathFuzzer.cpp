// libFuzzer target: the request path from the bytes a peer sends to the
// handler's answer, without the network. Each input is what one connection
// sends: the bytes up to its first NUL are framed as the server frames them,
// decoded from UTF-8 and handed to the door-lock, police and member-card
// handlers in turn, over one system built in a temporary folder with test
// devices. A request that cannot be read ends with an exception, as in the
// server; anything else (a sanitizer report, a crash, a card argument that no
// request may produce) is a finding.
//
// Checked besides the sanitizers:
// - framing the bytes in two pieces finds the same request as in one piece;
// - no card reaches the encoder with a NUL in any text, with "|" or a control
//   character in its building, floor or room, with card data that read as
//   GBK has fewer than its nine fields (a room text ending in a lead byte
//   takes the next "|" into its last character), with an end at or before
//   its begin, or with a begin or end outside the years 2000 to 2099.
#include "app/Startup.h"
#include "core/DateTime.h"
#include "core/ManualClock.h"
#include "doorlock/DoorlockMessageHandler.h"
#include "encoder/CardData.h"
#include "member/MemberMessageHandler.h"
#include "police/PoliceMessageHandler.h"
#include "records/RecordStore.h"
#include "records/RecordStoreSettings.h"
#include "server/RequestFraming.h"
#include "shell/AppContext.h"
#include "shell/BaseDoorlock.h"
#include "shell/InstallSettings.h"

#include "member/TestMemberDevice.h"
#include "police/TestPoliceDevice.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

namespace {

[[noreturn]] void Finding(const char* what)
{
    std::fprintf(stderr, "request-path fuzzer: %s\n", what);
    std::abort();
}

// An encoder that writes every card it is given, after checking the
// arguments that no request may produce.
class TCheckingDoorlock final : public dk::TBaseDoorlock {
public:
    bool OpenPort() override { return true; }
    bool ClosePort() override { return true; }

    bool WriteCard(const QByteArray& RegisterId, const QByteArray& RoomBuildingCode, const QByteArray& RoomFloorCode,
        const QByteArray& RoomNo, const QByteArray& GuestName, dk::TDateTime BeginDate, dk::TDateTime BeginTime,
        dk::TDateTime EndDate, dk::TDateTime EndTime, bool, qint64& CardNo) override
    {
        for (const QByteArray* text : {&RegisterId, &RoomBuildingCode, &RoomFloorCode, &RoomNo, &GuestName})
            if (text->contains('\0'))
                Finding("a card text holds a NUL");
        for (const QByteArray* text : {&RoomBuildingCode, &RoomFloorCode, &RoomNo})
            for (const char c : *text)
                if (c == '|' || uchar(c) < 0x20 || c == 0x7F)
                    Finding("a room text holds '|' or a control character");
        // The card as the lock reads it: nine fields, however its room texts end.
        QStringDecoder gbk("GBK", QStringConverter::Flag::Stateless);
        const QString reading = gbk.decode(
            dk::CardDataText(RoomBuildingCode, RoomFloorCode, RoomNo, QByteArrayLiteral("0"), BeginDate, EndDate));
        if (reading.count(u'|') != 8)
            Finding("the card data read as GBK has not nine fields");
        if (BeginDate != BeginTime || EndDate != EndTime)
            Finding("the card's date and time arguments differ");
        if (EndDate <= BeginDate)
            Finding("the card ends at or before it begins");
        // Days since 1899-12-30: 2000-01-01 is day 36526, 2100-01-01 day 73051.
        const auto inCentury = [](dk::TDateTime t) { return t >= 36526 && t < 73051; };
        if (!inCentury(BeginDate) || !inCentury(EndDate))
            Finding("the card begins or ends outside 2000-2099");
        CardNo = 255;
        return true;
    }

    bool ReadCard(qint64& CardNo) override
    {
        CardNo = 255;
        return true;
    }
    bool EraseCard() override { return true; }
};

// Answers go nowhere; each must end with its NUL.
class TDiscardingConnection final : public dk::IConnection {
public:
    bool Write(const QByteArray& bytes) override
    {
        if (bytes.isEmpty() || bytes.back() != '\0')
            Finding("an answer does not end with a NUL");
        return true;
    }
};

// One system for the whole run: its folder, its devices, its context.
struct TFuzzSystem {
    TFuzzSystem()
        : Clock(QDateTime(QDate(2024, 5, 1), QTime(10, 0)))
    {
        if (!Dir.isValid())
            Finding("no temporary folder");
        // Room stamps and issue records off: the record store works on a
        // thread of its own, whose coverage would make runs from one seed
        // differ (the store has tests of its own).
        QFile option(QDir(Dir.path()).filePath(QStringLiteral("Option.ini")));
        if (!option.open(QIODevice::WriteOnly))
            Finding("cannot write Option.ini");
        option.write("[DoorlockOption]\r\nUseNativeDoorlockDb=0\r\nSaveDoorlockRecord=0\r\n");
        option.close();
        if (!dk::InitDatabase(dk::TRecordStoreSettings::Parse(QString(), Dir.path())).Ok)
            Finding("cannot create the record store");
        Context = dk::CreateAppContext(Dir.path(), Clock, dk::TInstallSettings{"fuzz", "fuzz"});
        Context->InterfaceKind = 1;
        Context->Doorlock = &Doorlock;
        Police.guest = dktest::SampleGuest();
        Context->PoliceDevice = &Police;
        Member.CardNo = "12345678";
        Member.Password = "1";
        Member.ExpireDate = "2025-01-01";
        Member.GuestName = "Guest";
        Member.Score = "10";
        Context->MemberDevice = &Member;
    }

    QTemporaryDir Dir;
    dk::ManualClock Clock;
    TCheckingDoorlock Doorlock;
    dktest::TestPoliceDevice Police;
    dktest::TTestMemberDevice Member;
    std::unique_ptr<dk::TAppContext> Context;
};

TFuzzSystem* g_system = nullptr; // the fuzzer's entry points are free functions

template <typename Handler>
void Serve(const QString& text)
{
    TDiscardingConnection connection;
    try {
        Handler handler(*g_system->Context, nullptr);
        handler.HandleMessage(connection, text);
    } catch (const std::exception&) {
        // A request that cannot be read ends without an answer, as in the server.
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    g_system = new TFuzzSystem;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const dk::FrameResult whole = dk::FindRequestFrame(bytes);
    // The same bytes arriving in two pieces, the reader passing on what it
    // has already examined, must frame the same way.
    const qsizetype split = size > 0 ? qsizetype(data[0]) * qsizetype(size) / 256 : 0;
    const dk::FrameResult first = dk::FindRequestFrame(bytes.first(split));
    if (first.Status == dk::FrameStatus::Ok) {
        if (first.Status != whole.Status || first.Size != whole.Size)
            Finding("framing in two pieces differs from framing in one");
    } else if (first.Status == dk::FrameStatus::Incomplete) {
        const dk::FrameResult second = dk::FindRequestFrame(bytes, dk::kMaxRequestBytes, split);
        if (second.Status != whole.Status || second.Size != whole.Size)
            Finding("framing in two pieces differs from framing in one");
    }
    if (whole.Status != dk::FrameStatus::Ok)
        return 0; // without its NUL (or too large) a request reaches no handler

    const QString text = dk::DecodeRequestText(bytes.first(whole.Size));
    Serve<dk::TDoorlockMessageHandler>(text);
    Serve<dk::TPoliceMessageHandler>(text);
    Serve<dk::TMemberMessageHandler>(text);
    return 0;
}
