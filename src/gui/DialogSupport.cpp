/*
 * Gives the windows and dialogs their bundled pictures, title, sizing and busy state. The picture
 * functions register the compiled-in resources before the first lookup, and the title lives as a
 * property on the application object, so there is no global to keep in step. RunBusy is the
 * involved part: a worker thread runs the job while a local event loop keeps the calling thread
 * painting, and an application-wide event filter drops the user's input until the thread has
 * ended.
 */
#include "gui/DialogSupport.h"

#include <QApplication>
#include <QEventLoop>
#include <QLayout>
#include <QLinearGradient>
#include <QLineEdit>
#include <QMainWindow>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QThread>
#include <QWidget>

#include <exception>
#include <memory>

// Stands outside namespace dk because Q_INIT_RESOURCE declares an external function and cannot be
// used inside a namespace.
static void InitBundledIcons()
{
    // The resources live in a static library: register them once.
    static const bool done = [] {
        Q_INIT_RESOURCE(Icons);
        return true;
    }();
    (void)done;
}

namespace dk {

QIcon BundledIcon(const QString& name)
{
    InitBundledIcons();
    QIcon icon;
    // The files are named by size: "help-about" loads "help-about-24.png" and "help-about-48.png",
    // and the icon picks between them when drawn.
    for (const int size : {24, 48})
        icon.addFile(QStringLiteral(":/dk/icons/%1-%2.png").arg(name).arg(size), QSize(size, size));
    return icon;
}

QPixmap BundledPixmap(const QString& name, int size)
{
    InitBundledIcons();
    // Scaling starts from the nearest larger file where there is one: size 16 shrinks the 24
    // picture and 32 shrinks the 48, while 24 and 48 are used unscaled.
    const int source = size <= 24 ? 24 : 48;
    QPixmap pixmap(QStringLiteral(":/dk/icons/%1-%2.png").arg(name).arg(source));
    if (pixmap.width() != size)
        pixmap = pixmap.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return pixmap;
}

QPixmap AboutPicture()
{
    QPixmap picture(132, 238);
    QPainter painter(&picture);
    QLinearGradient gradient(0, 0, 0, picture.height());
    gradient.setColorAt(0.0, QColor(0x2a, 0x5d, 0x9f));
    gradient.setColorAt(1.0, QColor(0x0f, 0x26, 0x4a));
    painter.fillRect(picture.rect(), gradient);
    const QPixmap lock = BundledPixmap(QStringLiteral("changes-prevent"), 48);
    // Centred across the picture: a 48 wide lock starts at (132 - 48) / 2 = 42.
    painter.drawPixmap((picture.width() - lock.width()) / 2, 60, lock);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(QColor(0xd6, 0xe4, 0xf5));
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(13);
    painter.setFont(font);
    painter.drawText(QRect(0, 120, picture.width(), 24), Qt::AlignCenter, QStringLiteral("MarvoxStayra"));
    painter.setPen(QColor(0x9f, 0xb8, 0xd8));
    painter.drawLine(28, 150, picture.width() - 28, 150);
    return picture;
}

void SetApplicationTitle(const QString& title)
{
    // Without an application object there is nowhere to keep the title, and the call does nothing.
    if (QCoreApplication* app = QCoreApplication::instance())
        app->setProperty("dkApplicationTitle", title);
}

QString ApplicationTitle()
{
    const QCoreApplication* app = QCoreApplication::instance();
    const QString title = app ? app->property("dkApplicationTitle").toString() : QString();
    return title.isEmpty() ? QCoreApplication::applicationName() : title;
}

QWidget* DialogOwner(QWidget* owner)
{
    if (owner)
        return owner;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QMainWindow*>(w) && w->isVisible())
            return w;
    return QApplication::activeWindow();
}

QString ToolTipText(const QString& caption)
{
    // Must go before the bare "&" is removed: "选项(&O)..." would otherwise become "选项(O)..." and
    // keep its brackets.
    static const QRegularExpression accessKey(QStringLiteral("\\(&.\\)"));
    QString text = caption;
    text.remove(accessKey);
    text.remove(QLatin1Char('&'));
    if (text.endsWith(QLatin1String("...")))
        text.chop(3);
    return text.trimmed();
}

namespace {

// While a busy window waits, the input the user gives is dropped, not kept
// for later: a click or a key made meanwhile never runs once the work is done
// (a disabled widget ignores most of it; this takes the rest, such as the
// access keys and a close from the window's frame).
class TDropUserInput final : public QObject {
public:
    // A filter on the application object sees an event before the receiving widget does, whichever
    // window that is in.
    TDropUserInput() { qApp->installEventFilter(this); }
    ~TDropUserInput() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        // Dropped without the spontaneous() test used below, because Qt itself makes the Shortcut
        // event out of a key press.
        case QEvent::Shortcut:
        case QEvent::ShortcutOverride: return true;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        // spontaneous() is true for events from the window system, so real input is dropped and
        // events the program sends itself pass.
        case QEvent::TabletRelease: return event->spontaneous();
        case QEvent::Close:
            if (!event->spontaneous())
                return false; // the program's own close (a stop) goes through
            // A close event starts out accepted, so filtering it alone would still let the window
            // close; ignore() is what refuses it.
            event->ignore();
            return true;
        default: return QObject::eventFilter(watched, event);
        }
    }
};

} // namespace

bool RunBusy(QWidget* window, const std::function<bool()>& work)
{
    bool result = false;
    std::exception_ptr error;
    QEventLoop loop;
    const std::unique_ptr<QThread> thread(QThread::create([&] {
        // An exception leaving a thread's function would end the program, so it is carried over to
        // the calling thread.
        try {
            result = work();
        } catch (...) {
            error = std::current_exception();
        }
    }));
    // The signal comes from the worker while the loop belongs to this thread, so quit is queued.
    // Work that ends before exec() starts therefore still ends the loop.
    QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit);
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    // The window keeps painting; its input is dropped until the work is done.
    const QPointer<QWidget> focus = QApplication::focusWidget();
    // Kept so that a window that was already disabled stays so afterwards. The focus is noted
    // before disabling, which can move it.
    const bool wasEnabled = window->isEnabled();
    window->setEnabled(false);
    {
        const TDropUserInput dropInput;
        thread->start();
        loop.exec();
        // The thread must have ended before its object is destroyed and before result and error
        // are read.
        thread->wait();
    }
    window->setEnabled(wasEnabled);
    // The pointer is null if the widget was deleted meanwhile; focus held in another window is not
    // touched.
    if (focus && focus->window() == window)
        focus->setFocus();
    QGuiApplication::restoreOverrideCursor();
    // Raised only after the window, focus and cursor are restored, so an error box shown by the
    // caller appears over a usable window.
    if (error)
        std::rethrow_exception(error);
    return result;
}

void ShowNotice(QWidget* parent, QMessageBox::Icon icon, const QString& text)
{
    QMessageBox box(icon, QStringLiteral(u"提示"), text, QMessageBox::Ok, parent);
    box.exec();
}

void FixDialogSize(QWidget* dialog, QSize designSize)
{
    if (QLayout* layout = dialog->layout())
        layout->activate();
    // Takes the larger value in each direction: a design of 441 x 311 with a hint of 460 x 290
    // gives 460 x 311. The layout is activated first so that the hints are current.
    dialog->setFixedSize(designSize.expandedTo(dialog->minimumSizeHint()).expandedTo(dialog->sizeHint()));
}

void MakePasswordEdit(QLineEdit* edit)
{
    edit->setEchoMode(QLineEdit::Password);
    edit->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
}

} // namespace dk
