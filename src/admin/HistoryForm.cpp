/*
 * Shows issue records in a table that loads page by page, and exports the whole filtered set to
 * CSV. A search resets THistoryModel, which asks the store for the first page; further pages
 * follow as the view scrolls and calls fetchMore. The store answers on its own thread, and
 * ToMainThread carries each page back, so the model and widgets are touched on the main thread
 * only. The model announces progress with StateChanged, from which the form words its status line.
 * The export runs its own sequence of queries and leaves the model's rows alone.
 */
#include "admin/HistoryForm.h"

#include "core/Clock.h"
#include "gui/DialogSupport.h"
#include "gui/ErrorBox.h"
#include "records/DoorlockRecordManager.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDateEdit>
#include <QEventLoop>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QTableView>
#include <QVBoxLayout>

#include <memory>

namespace dk {
namespace {

// The order here fixes the column order on screen. The header texts in headerData are indexed by
// these values, so a new column needs an entry there, a case in data(), and a place before
// kColumnCount.
enum TColumn {
    kOpratingTime,
    kRoomNo,
    kCardNo,
    kGuestName,
    kIsCopy,
    kCheckInTime,
    kCheckOutTime,
    kRegisterId,
    kColumnCount
};

QString TimeLimitText()
{
    // Integer division drops part seconds: a limit of 2500 ms would read as 2.
    return QStringLiteral(u"记录库在 %1 秒内没有回答").arg(kHistoryPageTimeLimitMs / 1000);
}

// Hands a page from the store's thread to target on the main thread (dropped
// when target is gone by then).
template <typename T>
std::function<void(TIssueRecordPage)> ToMainThread(T* target, std::function<void(T*, TIssueRecordPage)> use)
{
    // The QPointer is made on the calling thread but tested only in the queued call on the main
    // thread, where the target is also destroyed, so it cannot vanish between the test and the
    // use.
    return [guard = QPointer<T>(target), use = std::move(use)](TIssueRecordPage page) mutable {
        // qApp is the context because it outlives the target; naming the target itself would mean
        // touching it from the store's thread. The queued connection makes the call wait for the
        // main event loop, even if the store answers at once.
        QMetaObject::invokeMethod(
            qApp,
            [guard, use, page = std::move(page)]() mutable {
                if (guard)
                    use(guard.data(), std::move(page));
            },
            Qt::QueuedConnection);
    };
}

} // namespace

THistoryModel::THistoryModel(TDoorlockRecordManager& store, QObject* parent)
    : QAbstractTableModel(parent)
    , m_store(store)
{
    m_timeLimit.setSingleShot(true);
    m_timeLimit.setInterval(kHistoryPageTimeLimitMs);
    connect(&m_timeLimit, &QTimer::timeout, this, [this] {
        // The query itself is not cancelled. Raising the generation makes OnPage ignore its
        // answer, and clearing m_pending allows a new request.
        ++m_generation; // the late page is dropped
        m_pending = false;
        m_error = TimeLimitText();
        Q_EMIT StateChanged();
    });
}

// Starts a new search: empties the table, forgets the end mark and any error, and requests the
// first page. A query still under way is not waited for; its page no longer matches the
// generation.
void THistoryModel::Reset(const TIssueRecordFilter& filter)
{
    beginResetModel();
    m_filter = filter;
    m_rows.clear();
    m_atEnd = false;
    // Must be cleared even if a query is still running, or RequestPage below would return at once
    // and the new filter would never be queried.
    m_pending = false;
    m_error.clear();
    ++m_generation;
    endResetModel();
    RequestPage();
}

// Asks for the page after the rows already held. At most one request is current at a time, and
// nothing is asked once the end was reached. The rows arrive later, in OnPage.
void THistoryModel::RequestPage()
{
    if (m_pending || m_atEnd)
        return;
    m_pending = true;
    m_error.clear();
    const quint64 generation = ++m_generation;
    // The Id of the last row held marks where the next page begins; 0 stands for no rows yet, and
    // so for the first page.
    const qint64 beforeId = m_rows.empty() ? 0 : m_rows.back().Id;
    m_timeLimit.start();
    m_store.QueryIssueRecords(m_filter, beforeId, kPageSize,
        ToMainThread<THistoryModel>(this,
            [generation](THistoryModel* model, TIssueRecordPage page) { model->OnPage(generation, std::move(page)); }));
    Q_EMIT StateChanged();
}

void THistoryModel::OnPage(quint64 generation, TIssueRecordPage page)
{
    // Tested before anything else, so a stale page neither stops the timer of the current request
    // nor clears its pending mark.
    if (generation != m_generation)
        return; // a page of an earlier filter, or one that took too long
    m_timeLimit.stop();
    m_pending = false;
    if (!page.Ok) {
        // Rows loaded earlier stay in the table; only the error is recorded.
        m_error = page.Error;
    } else {
        if (!page.Rows.empty()) {
            // The last index is inclusive: 100 rows held and 50 arriving announce 100 to 149. An
            // empty page would give a last index below the first, hence the test above.
            beginInsertRows({}, int(m_rows.size()), int(m_rows.size() + page.Rows.size()) - 1);
            for (TIssueRecord& r : page.Rows)
                m_rows.push_back(std::move(r));
            endInsertRows();
        }
        m_atEnd = page.AtEnd;
    }
    Q_EMIT StateChanged();
}

int THistoryModel::rowCount(const QModelIndex& parent) const
{
    // A table has no child rows, so a valid parent gets 0, as Qt expects of flat models.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int THistoryModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant THistoryModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || size_t(index.row()) >= m_rows.size())
        return {};
    const TIssueRecord& r = m_rows[size_t(index.row())];
    switch (index.column()) {
    case kOpratingTime: return RecordTimeText(r.OpratingTime);
    case kRoomNo: return r.RoomNo;
    case kCardNo: return r.CardNo;
    case kGuestName: return r.GuestName;
    // Shown as text, so the column needs no check box role.
    case kIsCopy: return r.IsCopy ? QStringLiteral(u"是") : QStringLiteral(u"否");
    case kCheckInTime: return RecordTimeText(r.CheckInTime);
    case kCheckOutTime: return RecordTimeText(r.CheckOutTime);
    case kRegisterId: return r.RegisterId;
    default: return {};
    }
}

QVariant THistoryModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal)
        return QAbstractTableModel::headerData(section, orientation, role);
    static const char16_t* const kHeaders[kColumnCount]
        = {u"发卡时间", u"房号", u"卡号", u"客人姓名", u"复制卡", u"入住时间", u"离店时间", u"登记号"};
    return section >= 0 && section < kColumnCount ? QString::fromUtf16(kHeaders[section]) : QVariant();
}

bool THistoryModel::canFetchMore(const QModelIndex& parent) const
{
    // A recorded error stops automatic loading. Otherwise the view would repeat a failing query
    // whenever it asks for more rows; a new search clears the error and starts again.
    return !parent.isValid() && !m_atEnd && !m_pending && m_error.isEmpty();
}

void THistoryModel::fetchMore(const QModelIndex& parent)
{
    if (!parent.isValid())
        RequestPage();
}

// Builds the filter fields, the table and the buttons, then starts the first search itself, so the
// dialog opens with loading under way.
THistoryForm::THistoryForm(TDoorlockRecordManager& store, const Clock& clock, QWidget* owner)
    : QDialog(owner)
    , m_store(store)
{
    setObjectName(QStringLiteral("HistoryForm"));
    setWindowTitle(QStringLiteral(u"记录"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    if (owner)
        setWindowIcon(owner->window()->windowIcon());

    auto edit = [this](const char* name) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QLatin1String(name));
        e->setClearButtonEnabled(true);
        return e;
    };
    auto check = [this](const char* name, const char16_t* caption) {
        auto* c = new QCheckBox(QString::fromUtf16(caption), this);
        c->setObjectName(QLatin1String(name));
        return c;
    };
    auto date = [this](const char* name, QDate value) {
        auto* d = new QDateEdit(value, this);
        d->setObjectName(QLatin1String(name));
        d->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        d->setCalendarPopup(true);
        // Matches the unticked check box; the toggled connections below enable the field when its
        // box is ticked.
        d->setEnabled(false);
        return d;
    };
    auto button = [this](const char* name, const char16_t* caption) {
        auto* b = new QPushButton(QString::fromUtf16(caption), this);
        b->setObjectName(QLatin1String(name));
        // Push buttons in a dialog are auto-default unless told otherwise, and a focused one would
        // take over Enter from SearchBtn, the default button set below.
        b->setAutoDefault(false);
        return b;
    };

    // Read once, so both dates come from the same day even around midnight. Counting both ends the
    // span is seven days: on the 10th it runs from the 4th to the 10th.
    const QDate today = clock.Now().date();
    RoomNoEdit = edit("RoomNoEdit");
    GuestNameEdit = edit("GuestNameEdit");
    FromCheckBox = check("FromCheckBox", u"从(&F)：");
    FromDateEdit = date("FromDateEdit", today.addDays(-6));
    ToCheckBox = check("ToCheckBox", u"到(&U)：");
    ToDateEdit = date("ToDateEdit", today);
    CopiesOnlyCheckBox = check("CopiesOnlyCheckBox", u"只看复制卡(&P)");
    SearchBtn = button("SearchBtn", u"查询(&Q)");
    SearchBtn->setDefault(true);
    ExportBtn = button("ExportBtn", u"导出(&E)...");
    CloseBtn = button("CloseBtn", u"关闭(&C)");
    connect(FromCheckBox, &QCheckBox::toggled, FromDateEdit, &QWidget::setEnabled);
    connect(ToCheckBox, &QCheckBox::toggled, ToDateEdit, &QWidget::setEnabled);

    auto* roomLabel = new QLabel(QStringLiteral(u"房号(&R)："), this);
    // The buddy makes the label's mnemonic, Alt+R here, move the focus to the edit field.
    roomLabel->setBuddy(RoomNoEdit);
    auto* guestLabel = new QLabel(QStringLiteral(u"客人姓名(&N)："), this);
    guestLabel->setBuddy(GuestNameEdit);

    Model = new THistoryModel(store, this);
    RecordsView = new QTableView(this);
    RecordsView->setObjectName(QStringLiteral("RecordsView"));
    RecordsView->setModel(Model);
    RecordsView->setSelectionBehavior(QAbstractItemView::SelectRows);
    RecordsView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    RecordsView->setAlternatingRowColors(true);
    RecordsView->verticalHeader()->setVisible(false);
    RecordsView->verticalHeader()->setDefaultSectionSize(RecordsView->fontMetrics().height() + 6);
    // Each column as wide as its header and the records shown need, at any
    // font and scale (a card number is never cut); the last takes the rest.
    RecordsView->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    RecordsView->horizontalHeader()->setStretchLastSection(true);

    StateLabel = new QLabel(this);
    StateLabel->setObjectName(QStringLiteral("StateLabel"));

    auto* filters = new QGridLayout;
    filters->addWidget(roomLabel, 0, 0);
    filters->addWidget(RoomNoEdit, 0, 1);
    filters->addWidget(FromCheckBox, 0, 2);
    filters->addWidget(FromDateEdit, 0, 3);
    filters->addWidget(CopiesOnlyCheckBox, 0, 4);
    filters->addWidget(SearchBtn, 0, 5);
    filters->addWidget(guestLabel, 1, 0);
    filters->addWidget(GuestNameEdit, 1, 1);
    filters->addWidget(ToCheckBox, 1, 2);
    filters->addWidget(ToDateEdit, 1, 3);
    filters->setColumnStretch(1, 1);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(StateLabel, 1);
    bottom->addWidget(ExportBtn);
    bottom->addWidget(CloseBtn);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(filters);
    layout->addWidget(RecordsView, 1);
    layout->addLayout(bottom);

    connect(SearchBtn, &QPushButton::clicked, this, [this] { GuardedHandler(this, [this] { Search(); }); });
    connect(ExportBtn, &QPushButton::clicked, this, [this] { GuardedHandler(this, [this] { ExportBtnClick(); }); });
    connect(CloseBtn, &QPushButton::clicked, this, &QDialog::reject);
    // Connected before Search() below, because RequestPage emits StateChanged straight away and
    // the loading text would otherwise be missed.
    connect(Model, &THistoryModel::StateChanged, this, &THistoryForm::ShowState);
    connect(Model, &QAbstractItemModel::rowsInserted, this, &THistoryForm::ShowState);

    resize(860, 520);
    RoomNoEdit->setFocus();
    Search();
}

TIssueRecordFilter THistoryForm::CurrentFilter() const
{
    TIssueRecordFilter f;
    f.RoomNo = RoomNoEdit->text().trimmed();
    f.GuestName = GuestNameEdit->text().trimmed();
    // An unticked box leaves the date as the filter's constructor set it, whatever the disabled
    // field shows.
    if (FromCheckBox->isChecked())
        f.From = FromDateEdit->date();
    if (ToCheckBox->isChecked())
        f.To = ToDateEdit->date();
    f.CopiesOnly = CopiesOnlyCheckBox->isChecked();
    return f;
}

void THistoryForm::Search()
{
    Model->Reset(CurrentFilter());
}

// Words the status line from the model's state. The order of the tests matters: an error comes
// first, and the invitation to scroll is left for when nothing is loading and the end has not been
// reached.
void THistoryForm::ShowState()
{
    QString text;
    if (!Model->Error().isEmpty())
        text = QStringLiteral(u"读取记录失败：%1").arg(Model->Error());
    else if (Model->Loading())
        text = QStringLiteral(u"正在读取记录……（已显示 %1 条）").arg(Model->rowCount());
    else if (Model->AtEnd())
        text = QStringLiteral(u"共 %1 条记录").arg(Model->rowCount());
    else
        text = QStringLiteral(u"已显示 %1 条记录，向下滚动显示更多").arg(Model->rowCount());
    StateLabel->setText(text);
}

// Writes the records of the current search to fileName and returns true only when the file is
// complete. On failure it returns false with the reason in error. It blocks its caller but not the
// event loop, which must run for the pages to arrive.
bool THistoryForm::ExportCsv(const QString& fileName, TCsvFlavour flavour, QString& error)
{
    // QSaveFile writes to a temporary file and replaces the target on commit(), so a failed export
    // leaves an existing file as it was.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        error = QStringLiteral(u"无法写入 %1：%2").arg(QDir::toNativeSeparators(fileName), file.errorString());
        return false;
    }
    file.write(CsvFileStart(flavour));
    file.write(CsvHeaderLine());

    // Page after page on the store's thread; the dialog's loop runs meanwhile.
    constexpr int kExportPage = 2000;
    // Taken from the model and not from the entry fields, so filter text typed since the last
    // search does not affect the export.
    const TIssueRecordFilter filter = Model->Filter();
    QEventLoop loop;
    QTimer timeLimit;
    timeLimit.setSingleShot(true);
    connect(&timeLimit, &QTimer::timeout, &loop, [&] {
        error = TimeLimitText();
        loop.quit();
    });
    // A cursor of its own, starting at 0, makes the export begin with the first record however
    // many rows the table has loaded.
    qint64 beforeId = 0;
    bool done = false;
    // Requests one page; the handler calls it again until the end. Each page comes through the
    // event queue, so the calls do not nest however many pages there are. It needs a named
    // std::function because the lambda refers to itself.
    std::function<void()> next = [&] {
        // Restarted for each page, so the limit applies to a single answer and not to the whole
        // export.
        timeLimit.start(kHistoryPageTimeLimitMs);
        m_store.QueryIssueRecords(
            filter, beforeId, kExportPage, ToMainThread<QEventLoop>(&loop, [&](QEventLoop*, TIssueRecordPage page) {
                timeLimit.stop();
                if (!page.Ok) {
                    error = page.Error;
                    loop.quit();
                    return;
                }
                for (const TIssueRecord& r : page.Rows)
                    file.write(CsvLine(r, flavour));
                // The last Id written is where the next query continues.
                if (!page.Rows.empty())
                    beforeId = page.Rows.back().Id;
                // Tested after the rows are written, since the final page can carry records too.
                if (page.AtEnd) {
                    done = true;
                    loop.quit();
                    return;
                }
                next();
            }));
    };
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    // The loop below still delivers input, so the form is disabled to keep its buttons from
    // starting a search or a second export meanwhile.
    setEnabled(false);
    next();
    loop.exec();
    setEnabled(true);
    QGuiApplication::restoreOverrideCursor();
    // done is set only on the last page, so a store error and a timeout both end here with error
    // already filled in.
    if (!done) {
        file.cancelWriting();
        return false;
    }
    // The writes above are not checked one by one: QSaveFile remembers a failed write, and
    // commit() then returns false.
    if (!file.commit()) {
        error = QStringLiteral(u"无法写入 %1：%2").arg(QDir::toNativeSeparators(fileName), file.errorString());
        return false;
    }
    return true;
}

void THistoryForm::ExportBtnClick()
{
    // Qt's own dialog, in Chinese whatever the system's language; its file
    // types are the two flavours of CSV.
    const QString forSpreadsheet = QStringLiteral(u"电子表格用 CSV，Excel、WPS 打开 (*.csv)");
    const QString plain = QStringLiteral(u"纯 CSV，供其他程序读取 (*.csv)");
    QFileDialog dialog(this, QStringLiteral(u"导出记录"), QString(), QString());
    dialog.setObjectName(QStringLiteral("ExportFileDialog"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters({forSpreadsheet, plain});
    dialog.setDefaultSuffix(QStringLiteral("csv"));
    dialog.selectFile(QStringLiteral(u"发卡记录.csv"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString fileName = dialog.selectedFiles().front();
    // The chosen type is recognised by its full caption, so the same string has to serve in the
    // filter list and here. Anything but the plain caption gives the spreadsheet flavour.
    const TCsvFlavour flavour = dialog.selectedNameFilter() == plain ? TCsvFlavour::Plain : TCsvFlavour::Spreadsheet;
    QString error;
    if (ExportCsv(fileName, flavour, error))
        ShowNotice(
            this, QMessageBox::Information, QStringLiteral(u"记录已导出到 %1").arg(QDir::toNativeSeparators(fileName)));
    else
        ShowNotice(this, QMessageBox::Critical, QStringLiteral(u"导出失败：%1").arg(error));
}

void ShowHistoryForm(TDoorlockRecordManager& store, const Clock& clock, QWidget* owner)
{
    // The model is a child of this form and goes with it, so a page that arrives after closing
    // finds its guard empty and is dropped.
    THistoryForm form(store, clock, owner);
    form.exec();
}

} // namespace dk
