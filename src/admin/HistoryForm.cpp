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
#include <QPushButton>
#include <QSaveFile>
#include <QTableView>
#include <QVBoxLayout>

#include <memory>

namespace dk {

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

TStatus THistoryForm::ExportCsv(const QString& fileName, TCsvFlavour flavour)
{
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return Failure(QStringLiteral(u"无法写入 %1：%2").arg(QDir::toNativeSeparators(fileName), file.errorString()));
    file.write(CsvFileStart(flavour));
    file.write(CsvHeaderLine());

    // Page after page on the store's thread; the dialog's loop runs meanwhile.
    constexpr int kExportPage = 2000;
    const TIssueRecordFilter filter = Model->Filter();
    QString error; // why a page failed
    QEventLoop loop;
    QTimer timeLimit;
    timeLimit.setSingleShot(true);
    connect(&timeLimit, &QTimer::timeout, &loop, [&] {
        error = HistoryTimeLimitText();
        loop.quit();
    });
    qint64 beforeId = 0;
    bool done = false;
    std::function<void()> next = [&] {
        timeLimit.start(kHistoryPageTimeLimitMs);
        m_store.QueryIssueRecords(
            filter, beforeId, kExportPage, PageToMainThread<QEventLoop>(&loop, [&](QEventLoop*, TIssueRecordPage page) {
                timeLimit.stop();
                if (!page.Ok) {
                    error = page.Error;
                    loop.quit();
                    return;
                }
                for (const TIssueRecord& r : page.Rows)
                    file.write(CsvLine(r, flavour));
                if (!page.Rows.empty())
                    beforeId = page.Rows.back().Id;
                if (page.AtEnd) {
                    done = true;
                    loop.quit();
                    return;
                }
                next();
            }));
    };
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    setEnabled(false);
    next();
    loop.exec();
    setEnabled(true);
    QGuiApplication::restoreOverrideCursor();
    if (!done) {
        file.cancelWriting();
        return Failure(error);
    }
    if (!file.commit())
        return Failure(QStringLiteral(u"无法写入 %1：%2").arg(QDir::toNativeSeparators(fileName), file.errorString()));
    return {};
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
    const TCsvFlavour flavour = dialog.selectedNameFilter() == plain ? TCsvFlavour::Plain : TCsvFlavour::Spreadsheet;
    if (const TStatus exported = ExportCsv(fileName, flavour); exported.Ok())
        ShowNotice(
            this, QMessageBox::Information, QStringLiteral(u"记录已导出到 %1").arg(QDir::toNativeSeparators(fileName)));
    else
        ShowNotice(this, QMessageBox::Critical, QStringLiteral(u"导出失败：%1").arg(exported.Message()));
}

void ShowHistoryForm(TDoorlockRecordManager& store, const Clock& clock, QWidget* owner)
{
    // The model is a child of this form and goes with it, so a page that arrives after closing
    // finds its guard empty and is dropped.
    THistoryForm form(store, clock, owner);
    form.exec();
}

} // namespace dk
