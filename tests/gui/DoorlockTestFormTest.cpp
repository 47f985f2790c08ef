/*
 * Clicks through the encoder test dialog and checks what the fake encoder was asked to do, what
 * the boxes show afterwards and what reached the record store. The fixture ties a temporary
 * directory, a clock set by hand and the fake encoder into one application context, and the tests
 * of stamps and records set the SysOption fields before a form is built. UseNativeDoorlockDb
 * decides whether a card starts at the typed check-in or at a stamp kept for the room, and
 * SaveDoorlockRecord decides whether a row is added. Stored results are read back past the form,
 * straight from the store.
 */
#include "core/DateTime.h"
#include "core/ManualClock.h"
#include "encoderui/DoorlockTestForm.h"
#include "gui/GuiTestSupport.h"
#include "gui/ModalDriver.h"
#include "records/DoorlockRecordManager.h"
#include "records/RecordStore.h"
#include "records/RecordStoreFixture.h"
#include "shell/AppContext.h"
#include "shell/InstallSettings.h"
#include "shell/SysOption.h"
#include "support/TestDoorlock.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace dk;
using dktest::At;
using dktest::ModalDriver;

namespace {

class DoorlockTestFormTest : public ::testing::Test {
protected:
    // dir and clock stand before ctx because members are destroyed in reverse order, so the
    // context goes before the things it was created from.
    dktest::TempDir dir;
    // Times that nobody types are counted from this moment: the default stay starts at 09:30, and
    // a stamp with a delay of 15 minutes is 10:15.
    ManualClock clock{At(2024, 5, 1, 10, 30)};
    std::unique_ptr<TAppContext> ctx;
    dktest::TTestDoorlock encoder;

    void SetUp() override
    {
        ctx = dktest::CreateContext(dir.Path(), clock);
        ctx->InterfaceKind = 1;
        // A successful operation reports this number; a failed one shows up as 0 in the form and
        // in the records.
        encoder.CardNo = 1234567;
        // The context holds the address of the fixture's encoder, so a test may change Succeed or
        // set a hook after the form is built and the next click sees it.
        ctx->Doorlock = &encoder;
    }

    static TDateTime T(const QDateTime& at) { return DateTimeFromQDateTime(at); }

    // One row of T_IssueCardRecord. Records() fills it by position, so the fields must stay in the
    // order of the select list.
    struct Record {
        QString CardNo, RoomNo;
        int CardType;
        TDateTime LastCheckInTime, CheckInTime, CheckOutTime;
        bool IsCopy;
        QString RegisterId, GuestName;
        TDateTime OpratingTime;
    };
    // Reads the table past the form and the record manager. A column added to the select needs the
    // same place in Record and its own row index here; ordering by Id makes records[0] the row
    // with the lowest Id.
    std::vector<Record> Records()
    {
        dktest::DirectConnection direct(ctx->RecordManager.Settings());
        std::vector<Record> records;
        for (const QVariantList& row : direct.Rows(QStringLiteral(
                 "select CardNo, RoomNo, CardType, LastCheckInTime, CheckInTime, CheckOutTime, IsCopy, RegisterId, "
                 "GuestName, OpratingTime from T_IssueCardRecord order by Id")))
            records.push_back({row[0].toString(), row[1].toString(), row[2].toInt(), DateTimeFromRecordStore(row[3]),
                DateTimeFromRecordStore(row[4]), DateTimeFromRecordStore(row[5]), row[6].toBool(), row[7].toString(),
                row[8].toString(), DateTimeFromRecordStore(row[9])});
        return records;
    }

    // Issues a card from the dialog with the typed stay.
    void Write(bool isCopy, const QString& checkIn = QStringLiteral("2024-05-01 14:00:00"),
        const QString& checkOut = QStringLiteral("2024-05-03 12:00:00"))
    {
        // The room boxes keep their defaults 00, 01 and 01, so whatever a call writes belongs to
        // the room key 000101. The options must be set before the call.
        TDoorlockTestForm form(*ctx, nullptr);
        form.CheckInDateTimeTxt->setText(checkIn);
        form.CheckOutDateTimeTxt->setText(checkOut);
        form.IsCopyCheckBox->setChecked(isCopy);
        form.WriteCardBtn->click();
    }
};

} // namespace

TEST_F(DoorlockTestFormTest, OpensWithTheStayFromAnHourAgoToTwoDaysAheadAndTheDefaultRoom)
{
    TDoorlockTestForm form(*ctx, nullptr);
    EXPECT_EQ(form.windowTitle(), QStringLiteral(u"测试"));
    // One hour before 10:30 is 09:30, and the stay ends two days after the clock's time, not after
    // the check-in shown.
    EXPECT_EQ(form.CheckInDateTimeTxt->text(), QStringLiteral("2024-05-01 09:30:00"));
    EXPECT_EQ(form.CheckOutDateTimeTxt->text(), QStringLiteral("2024-05-03 10:30:00"));
    EXPECT_EQ(form.RoomBuildingCodeTxt->text(), QStringLiteral("00"));
    EXPECT_EQ(form.RoomFloorCodeTxt->text(), QStringLiteral("01"));
    EXPECT_EQ(form.RoomNoTxt->text(), QStringLiteral("01"));
    EXPECT_TRUE(form.CardNoTxt->text().isEmpty());
    EXPECT_FALSE(form.IsCopyCheckBox->isChecked());
    EXPECT_EQ(form.IsCopyCheckBox->text(), QStringLiteral(u"复制"));
    EXPECT_EQ(form.Label7->text(), QStringLiteral(u"起始时间："));

    // Around midnight the boxes cross the day.
    clock.Set(At(2024, 12, 31, 0, 15, 5));
    // The boxes are filled when the form is built, so the moved clock needs a second form. From
    // 00:15:05 on 31 December, an hour back lands on the 30th and two days ahead on 2 January of
    // the next year.
    TDoorlockTestForm late(*ctx, nullptr);
    EXPECT_EQ(late.CheckInDateTimeTxt->text(), QStringLiteral("2024-12-30 23:15:05"));
    EXPECT_EQ(late.CheckOutDateTimeTxt->text(), QStringLiteral("2025-01-02 00:15:05"));

    // Tab order of the form.
    const QWidget* order[] = {form.OpenPortBtn, form.ClosePortBtn, form.CardNoTxt, form.RoomNoTxt,
        form.RoomFloorCodeTxt, form.RoomBuildingCodeTxt, form.ReadCardBtn, form.WriteCardBtn, form.EraseCardBtn,
        form.CheckInDateTimeTxt, form.CheckOutDateTimeTxt, form.beepBtn, form.IsCopyCheckBox};
    // Compares neighbours, so a widget slipped in between two others fails here as well; the
    // printed index is that of the later one in the pair.
    for (size_t i = 1; i < std::size(order); ++i)
        EXPECT_EQ(dktest::NextTabStop(const_cast<QWidget*>(order[i - 1])), order[i]) << i;
}

TEST_F(DoorlockTestFormTest, PortBeepReadAndEraseButtonsDriveTheEncoder)
{
    TDoorlockTestForm form(*ctx, nullptr);
    form.OpenPortBtn->click();
    form.beepBtn->click();
    form.EraseCardBtn->click();
    form.ClosePortBtn->click();
    EXPECT_EQ(encoder.Opens(), 1);
    EXPECT_EQ(encoder.Beeps(), 1);
    EXPECT_EQ(encoder.Erases(), 1);
    EXPECT_EQ(encoder.Closes(), 1);

    form.ReadCardBtn->click();
    EXPECT_EQ(form.CardNoTxt->text(), QStringLiteral("1234567"));
    encoder.Succeed = false; // no card on the encoder
    form.ReadCardBtn->click();
    // A failed read replaces the number from the read before with 0, so an old card number cannot
    // pass for the present card.
    EXPECT_EQ(form.CardNoTxt->text(), QStringLiteral("0"));
}

TEST_F(DoorlockTestFormTest, WithoutRoomStampsTheCardCarriesTheTypedStay)
{
    ctx->SysOption.UseNativeDoorlockDb = false;
    // A delay that must not show: without stamps the card starts at the typed 14:00, with no 30
    // minutes taken off.
    ctx->SysOption.DelayMinutes = 30;
    TDoorlockTestForm form(*ctx, nullptr);
    form.RoomBuildingCodeTxt->setText(QStringLiteral("A"));
    form.RoomFloorCodeTxt->setText(QStringLiteral("12"));
    form.RoomNoTxt->setText(QStringLiteral("07"));
    form.CheckInDateTimeTxt->setText(QStringLiteral("2024-05-01 14:00:00"));
    // Blanks around the text and missing seconds are accepted; this reads as 12:00:00.
    form.CheckOutDateTimeTxt->setText(QStringLiteral(" 2024-05-04 12:00 "));
    form.IsCopyCheckBox->setChecked(true);
    form.WriteCardBtn->click();

    // Stops the test here when nothing was written, since the next line takes the first element.
    ASSERT_EQ(encoder.Writes().size(), 1);
    const auto w = encoder.Writes()[0];
    EXPECT_TRUE(w.RegisterId.isEmpty());
    EXPECT_EQ(w.RoomBuildingCode, "A");
    EXPECT_EQ(w.RoomFloorCode, "12");
    EXPECT_EQ(w.RoomNo, "07");
    EXPECT_EQ(w.GuestName, "Test");
    EXPECT_EQ(w.BeginDate, T(At(2024, 5, 1, 14)));
    // The date field and the time field both carry the full moment, not one half each.
    EXPECT_EQ(w.BeginTime, w.BeginDate);
    EXPECT_EQ(w.EndDate, T(At(2024, 5, 4, 12)));
    EXPECT_EQ(w.EndTime, w.EndDate);
    EXPECT_TRUE(w.IsCopy);
}

TEST_F(DoorlockTestFormTest, ADateThatDoesNotReadShowsTheErrorAndWritesNothing)
{
    // With both options on and the copy box ticked, a write that got past the check would leave a
    // stamp and a row, because a copy stamps its room even if the encoder fails.
    ctx->SysOption.UseNativeDoorlockDb = true;
    ctx->SysOption.SaveDoorlockRecord = true;
    // The program's own words, naming the box and the form it reads.
    const struct {
        // The object name of the box, used to find it in the form and to name the case in a
        // failure.
        const char* box;
        QString message;
    } cases[] = {
        {"CheckInDateTimeTxt",
            QStringLiteral(u"起始时间“2024-02-30 10:00:00”不是有效的日期和时间，请按“年-月-日 时:分:秒”"
                           u"（如 2024-05-01 14:00:00）填写。")},
        {"CheckOutDateTimeTxt",
            QStringLiteral(u"结束时间“2024-02-30 10:00:00”不是有效的日期和时间，请按“年-月-日 时:分:秒”"
                           u"（如 2024-05-01 14:00:00）填写。")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.box);
        TDoorlockTestForm form(*ctx, nullptr);
        form.IsCopyCheckBox->setChecked(true);
        // 30 February has the right shape but is no real day, so the calendar check is tested and
        // not just the pattern.
        dktest::SetText(&form, c.box, QStringLiteral("2024-02-30 10:00:00"));
        ModalDriver driver;
        // Must be set up before the click, which does not return until the modal box has been
        // closed.
        driver.ExpectBox(dktest::ErrorBoxTitle(), c.message, QMessageBox::Critical);
        form.WriteCardBtn->click();
        EXPECT_TRUE(driver.AllDone());
        EXPECT_EQ(form.CheckInDateTimeTxt->text().isEmpty(), false); // the boxes keep what was typed
    }
    EXPECT_TRUE(encoder.Writes().empty());
    EXPECT_EQ(dktest::StoredStamp(ctx->RecordManager.Settings(), "000101"), 0.0); // no room stored for the copy
    EXPECT_TRUE(Records().empty());
}

TEST_F(DoorlockTestFormTest, EachEncoderOperationHoldsTheDeviceLock)
{
    bool lockedDuringWrite = false;
    bool lockedDuringRead = false;
    TDoorlockTestForm form(*ctx, nullptr);
    // Tells whether the lock is held by trying to take it. If that works the lock was free, so it
    // is given back at once and the answer is false.
    auto probe = [this] {
        if (ctx->DeviceLock.try_lock()) {
            ctx->DeviceLock.unlock();
            return false;
        }
        return true;
    };
    // The hook runs in the middle of the encoder call, the one moment at which the lock has to be
    // taken.
    encoder.DuringWrite = [&] { lockedDuringWrite = probe(); };
    encoder.DuringRead = [&] { lockedDuringRead = probe(); };
    form.WriteCardBtn->click();
    form.ReadCardBtn->click();
    EXPECT_TRUE(lockedDuringWrite);
    EXPECT_TRUE(lockedDuringRead);
    EXPECT_TRUE(probe() == false); // released afterwards
}

TEST_F(DoorlockTestFormTest, WithoutRoomStampsTheRecordCarriesTheTypedCheckInTwice)
{
    ctx->SysOption.UseNativeDoorlockDb = false;
    ctx->SysOption.SaveDoorlockRecord = true;
    Write(false);
    const auto records = Records();
    ASSERT_EQ(records.size(), 1u);
    const Record& r = records[0];
    EXPECT_EQ(r.CardNo, QStringLiteral("1234567"));
    // Building, floor and room codes joined without separators: 00, 01 and 01.
    EXPECT_EQ(r.RoomNo, QStringLiteral("000101"));
    EXPECT_EQ(r.CardType, 1);
    // With no stamp to use, the typed check-in fills this column as well as CheckInTime.
    EXPECT_EQ(r.LastCheckInTime, T(At(2024, 5, 1, 14)));
    EXPECT_EQ(r.CheckInTime, r.LastCheckInTime);
    EXPECT_EQ(r.CheckOutTime, T(At(2024, 5, 3, 12)));
    EXPECT_FALSE(r.IsCopy);
    EXPECT_TRUE(r.RegisterId.isEmpty());
    EXPECT_EQ(r.GuestName, QStringLiteral("Test"));
    // The operating time comes from the clock, not from the typed stay.
    EXPECT_EQ(r.OpratingTime, T(At(2024, 5, 1, 10, 30)));
    EXPECT_EQ(dktest::StoredStamp(ctx->RecordManager.Settings(), "000101"), 0.0); // no stamps kept
}

TEST_F(DoorlockTestFormTest, ACopyForARoomWithoutAStampStoresTheRoomEvenWhenTheWriteFails)
{
    ctx->SysOption.UseNativeDoorlockDb = true;
    ctx->SysOption.SaveDoorlockRecord = true;
    ctx->SysOption.DelayMinutes = 15;
    encoder.Succeed = false;
    Write(true);

    // 10:30 less the delay of 15 minutes.
    const TDateTime stamp = T(At(2024, 5, 1, 10, 15));
    EXPECT_EQ(dktest::StoredStamp(ctx->RecordManager.Settings(), "000101"), stamp);
    ASSERT_EQ(encoder.Writes().size(), 1);
    EXPECT_EQ(encoder.Writes()[0].BeginDate, stamp);
    EXPECT_TRUE(encoder.Writes()[0].IsCopy);
    const auto records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].CardNo, QStringLiteral("0")); // the write failed
    EXPECT_EQ(records[0].LastCheckInTime, stamp);
    // The row keeps both starts: the stamp of 10:15 that went to the card and the typed check-in
    // of 14:00.
    EXPECT_EQ(records[0].CheckInTime, T(At(2024, 5, 1, 14)));
    EXPECT_TRUE(records[0].IsCopy);
}

TEST_F(DoorlockTestFormTest, ANewStayStampsTheRoomAndItsCopiesReuseTheStamp)
{
    ctx->SysOption.UseNativeDoorlockDb = true;
    ctx->SysOption.SaveDoorlockRecord = false;
    ctx->SysOption.DelayMinutes = 10;

    // A failed new stay leaves the room without a stamp.
    encoder.Succeed = false;
    // Unlike a copy, a new stay stores its stamp only if the card was written.
    Write(false);
    EXPECT_EQ(dktest::StoredStamp(ctx->RecordManager.Settings(), "000101"), 0.0);

    encoder.Succeed = true;
    Write(false);
    // 10:30 less the delay of 10 minutes.
    const TDateTime stamp = T(At(2024, 5, 1, 10, 20));
    EXPECT_EQ(encoder.Writes().back().BeginDate, stamp); // now - DelayMinutes, not the typed check-in
    EXPECT_EQ(encoder.Writes().back().EndDate, T(At(2024, 5, 3, 12)));
    EXPECT_EQ(dktest::StoredStamp(ctx->RecordManager.Settings(), "000101"), stamp);

    // An hour later a copy carries the stamp and leaves it as it was.
    clock.AdvanceMSecs(3600LL * 1000);
    // The clock now stands at 11:30, so a copy that made its own stamp would carry 11:20 and be
    // told apart from the kept 10:20.
    Write(true);
    EXPECT_EQ(encoder.Writes().back().BeginDate, stamp);
    EXPECT_EQ(dktest::StoredStamp(ctx->RecordManager.Settings(), "000101"), stamp);

    // A new stay replaces it.
    Write(false);
    EXPECT_EQ(dktest::StoredStamp(ctx->RecordManager.Settings(), "000101"), T(At(2024, 5, 1, 11, 20)));
    EXPECT_TRUE(Records().empty()); // SaveDoorlockRecord is off
}

// While the encoder works the window's event loop keeps running, with a busy
// cursor; the button still returns only once the operation is done.
TEST_F(DoorlockTestFormTest, TheWindowKeepsRunningWithABusyCursorWhileTheEncoderWorks)
{
    TDoorlockTestForm form(*ctx, nullptr);
    // Atomic because the encoder's hook polls it while the window's event loop sets it.
    std::atomic<bool> served{false};
    bool busyCursor = false;
    encoder.DuringRead = [&] {
        // A queued call runs only when the application's event loop gets to it, so served turns
        // true during the read only if the click keeps that loop going.
        QMetaObject::invokeMethod(
            qApp,
            [&] {
                busyCursor
                    = QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
                served = true;
            },
            Qt::QueuedConnection);
        // Ends the wait after 30 seconds, so that a blocked window fails the test and does not
        // hang it.
        const QDeadlineTimer deadline(30000);
        while (!served && !deadline.hasExpired())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    form.ReadCardBtn->click();
    EXPECT_TRUE(served);
    EXPECT_TRUE(busyCursor);
    EXPECT_EQ(form.CardNoTxt->text(), QStringLiteral("1234567"));
    // The busy cursor must be taken off again, or it would stay over the whole application.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}
