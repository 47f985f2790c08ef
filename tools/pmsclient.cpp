// dk-pms-client: talks to the door-lock interface as a hotel's PMS does.
//
// One request: builds an IssueCard, ReadCard or EraseCard request (or sends
// the XML given with --xml), sends it in UTF-8 with its NUL, prints the
// answer and exits 0; exits 1 when the interface closed the connection
// without an answer, 2 when it could not be reached or the arguments are wrong.
//
// Load mode (--clients, --count or --duration): N clients, each on its own
// thread and a new connection per request as the protocol asks, send the
// same request one after another; prints the throughput and the latency
// percentiles of the answered requests. Exits 1 when any request went
// unanswered.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTextStream>
#include <QTime>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The five predefined entities, so that any text travels as a value.
QByteArray Escaped(const QString& text)
{
    // Ampersands are replaced first: the later replacements insert ampersands of their own, which
    // would otherwise be escaped again. So a<b becomes a&lt;b and not a&amp;lt;b.
    QString s = text;
    s.replace(u'&', QStringLiteral("&amp;"))
        .replace(u'<', QStringLiteral("&lt;"))
        .replace(u'>', QStringLiteral("&gt;"))
        .replace(u'"', QStringLiteral("&quot;"))
        .replace(u'\'', QStringLiteral("&apos;"));
    return s.toUtf8();
}

// Plain aggregate that main fills by position, so the member order is part of its contract. All
// but the last are strings, and swapping two of them would compile and silently send values under
// the wrong element.
struct IssueFields {
    QString RegisterId, Building, Floor, Room, Guest, InDate, InTime, OutDate, OutTime;
    bool Copy = false;
};

// The request document; the IssueCard children in the order the interface
// reads them by position (their names are never looked at).
QByteArray RequestXml(const QString& type, const IssueFields& f)
{
    // A type other than IssueCard ignores the fields and yields an element without children, such
    // as <DoorRequest type="ReadCard"></DoorRequest>.
    QByteArray xml = "<DoorRequest type=\"" + Escaped(type) + "\">";
    if (type == QLatin1String("IssueCard")) {
        // Starting from a QByteArray makes each + a concatenation, as two C strings cannot be
        // added. The value is escaped here, so callers pass raw text.
        const auto child = [&xml](const char* name, const QString& value) {
            xml += QByteArray("<") + name + ">" + Escaped(value) + "</" + name + ">";
        };
        // Sent empty, but it must stay: it holds the first position, and leaving it out would move
        // every later value up by one.
        child("RequestID", QString());
        child("RegisterId", f.RegisterId);
        child("RoomBuildingCode", f.Building);
        child("RoomFloorCode", f.Floor);
        child("RoomNo", f.Room);
        child("GuestName", f.Guest);
        child("CheckInDate", f.InDate);
        child("CheckInTime", f.InTime);
        child("CheckOutDate", f.OutDate);
        child("CheckOutTime", f.OutTime);
        child("IsCopy", f.Copy ? QStringLiteral("1") : QStringLiteral("0"));
    }
    return xml + "</DoorRequest>";
}

// Three results are possible: not connected, connected without an answer, and answered, which
// implies connected. An answer holding nothing but its NUL still counts as answered, with empty
// text, so test the flag and not the text.
struct Outcome {
    bool connected = false;
    bool answered = false;
    QByteArray answer; // without its NUL
};

// One request on a new connection of the calling thread: sends the bytes,
// reads up to the answer's NUL (or until the interface closes), then closes.
Outcome Exchange(const QString& host, quint16 port, const QByteArray& bytes, int timeoutMSecs)
{
    Outcome outcome;
    // Local to the call, so the socket lives and dies on the thread that uses it, as Qt requires.
    // That lets several load threads run this function at once without sharing anything writable.
    QTcpSocket socket;
    socket.connectToHost(host, port);
    // Connecting has its own time limit; the deadline for the answer starts afterwards. A call can
    // therefore take about twice timeoutMSecs.
    if (!socket.waitForConnected(timeoutMSecs))
        return outcome;
    outcome.connected = true;
    // The bytes are only queued here. No event loop runs on this thread, so the waitForReadyRead
    // call in the loop is what pushes them out as well as what receives the answer.
    socket.write(bytes);
    const QDeadlineTimer deadline(timeoutMSecs);
    QByteArray data;
    for (;;) {
        // Read before the state is checked, so that an answer arriving together with the close is
        // still taken. An answer may come in several pieces, hence the search over everything
        // gathered so far; bytes after the first NUL are dropped.
        data += socket.readAll();
        if (const qsizetype nul = data.indexOf('\0'); nul >= 0) {
            outcome.answered = true;
            outcome.answer = data.left(nul);
            break;
        }
        // Ends with answered still false, and whatever arrived without a NUL is discarded.
        if (socket.state() != QAbstractSocket::ConnectedState || deadline.hasExpired())
            break;
        // The deadline may run out between the check above and this call; the lower bound of 1 ms
        // keeps the wait short and positive, since a negative timeout would mean waiting without
        // limit.
        socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
    }
    socket.disconnectFromHost();
    return outcome;
}

// Nearest-rank percentile; the values must be in ascending order. With 5 values, p50 gives
// ceil(2.5) = 3, the third value at index 2, and p99 gives ceil(4.95) = 5, the last one.
double Percentile(const std::vector<double>& sorted, double p)
{
    if (sorted.empty())
        return 0;
    const auto rank = std::size_t(std::ceil(p / 100.0 * double(sorted.size())));
    // The clamp keeps the rank within 1..size, so p = 0 yields the first value rather than an
    // index below zero.
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

// A count above 0 decides when to stop and durationSeconds is then ignored; otherwise time
// decides. Blocks until all client threads have finished.
int RunLoad(const QString& host, quint16 port, const QByteArray& bytes, int clients, qint64 count,
    double durationSeconds, int timeoutMSecs)
{
    using Clock = std::chrono::steady_clock;
    // Shared ticket counter for count mode. With count 3 and 2 clients, tickets 0, 1 and 2 are
    // sent, then each thread draws one more (3 and 4) and stops. It thus ends above count and is
    // no measure of requests sent.
    std::atomic<qint64> issued{0};
    // Each finished request raises exactly one of these four. An answer without the exact 200
    // result element goes to failed, whatever else it says.
    std::atomic<qint64> unreached{0}, unanswered{0}, ok{0}, failed{0};
    std::mutex merge;
    std::vector<double> latencies;
    const auto start = Clock::now();
    const auto stopAt
        = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(durationSeconds));

    std::vector<std::thread> threads;
    threads.reserve(std::size_t(clients));
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&] {
            // Latencies are gathered per thread and merged once at the end, so that clients do not
            // wait for each other's lock between requests and distort the timing.
            std::vector<double> mine;
            for (;;) {
                // Checked only between requests: one already under way at stopAt runs to its end,
                // so the measured time can exceed the requested duration.
                if (count > 0 ? issued.fetch_add(1) >= count : Clock::now() >= stopAt)
                    break;
                // The measured span covers connecting, sending and receiving, since each request
                // opens its own connection.
                const auto t0 = Clock::now();
                const Outcome o = Exchange(host, port, bytes, timeoutMSecs);
                const auto t1 = Clock::now();
                if (!o.connected) {
                    ++unreached;
                } else if (!o.answered) {
                    ++unanswered;
                } else {
                    mine.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
                    (o.answer.contains("<ResultCode>200</ResultCode>") ? ok : failed)++;
                }
            }
            std::lock_guard lock(merge);
            latencies.insert(latencies.end(), mine.begin(), mine.end());
        });
    }
    // The threads hold references to this function's locals, so they must end before it returns.
    // After the joins, the results can be read without the lock.
    for (std::thread& t : threads)
        t.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

    // Needed by Percentile and by the maximum below, which is taken from the last element.
    std::sort(latencies.begin(), latencies.end());
    const qint64 total = qint64(latencies.size()) + unanswered + unreached;
    std::printf("clients %d, requests %lld in %.3f s: %.1f requests/s\n", clients, static_cast<long long>(total),
        elapsed, elapsed > 0 ? double(total) / elapsed : 0.0);
    std::printf("answered %lld (200: %lld, 500: %lld), unanswered %lld, not connected %lld\n",
        static_cast<long long>(latencies.size()), static_cast<long long>(ok.load()),
        static_cast<long long>(failed.load()), static_cast<long long>(unanswered.load()),
        static_cast<long long>(unreached.load()));
    std::printf("latency ms: p50 %.2f, p99 %.2f, max %.2f\n", Percentile(latencies, 50), Percentile(latencies, 99),
        latencies.empty() ? 0.0 : latencies.back());
    // Answers counted as failed do not affect the exit code; only missing answers and failed
    // connections do.
    return unanswered + unreached > 0 ? 1 : 0;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("dk-pms-client"));
    QCoreApplication::setApplicationVersion(QStringLiteral(DK_VERSION));

    // Taken once, so that the default dates and the check-in time belong to the same moment even
    // when the program starts around midnight.
    const QDateTime now = QDateTime::currentDateTime();
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Sends one door-lock request (IssueCard, ReadCard or EraseCard) and prints the answer; "
                       "with --clients, --count or --duration, runs a load of such requests."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("type"), QStringLiteral("IssueCard, ReadCard or EraseCard."));
    // Registers an option and returns it as the handle for later value and isSet calls. Without a
    // value name, as for copy, the option is a plain flag; with one it expects an argument.
    const auto option
        = [&parser](const QString& name, const QString& help, const QString& value = {}, const QString& def = {}) {
              QCommandLineOption o(name, help, value, def);
              parser.addOption(o);
              return o;
          };
    const auto host = option(QStringLiteral("host"), QStringLiteral("Interface host (default 127.0.0.1)."),
        QStringLiteral("HOST"), QStringLiteral("127.0.0.1"));
    const auto port = option(QStringLiteral("port"), QStringLiteral("Interface port, DoorlockPortNo (default 8886)."),
        QStringLiteral("PORT"), QStringLiteral("8886"));
    const auto registerId = option(QStringLiteral("register-id"), QStringLiteral("Registration id of the stay."),
        QStringLiteral("ID"), QStringLiteral("1"));
    const auto building = option(QStringLiteral("building"), QStringLiteral("Building code (default 00)."),
        QStringLiteral("CODE"), QStringLiteral("00"));
    const auto floor = option(QStringLiteral("floor"), QStringLiteral("Floor code (default 01)."),
        QStringLiteral("CODE"), QStringLiteral("01"));
    const auto room = option(QStringLiteral("room"), QStringLiteral("Room number (default 01)."), QStringLiteral("NO"),
        QStringLiteral("01"));
    const auto guest = option(QStringLiteral("guest"), QStringLiteral("Guest name (default Guest)."),
        QStringLiteral("NAME"), QStringLiteral("Guest"));
    const auto inDate = option(QStringLiteral("checkin-date"), QStringLiteral("yyyy-MM-dd (default today)."),
        QStringLiteral("DATE"), now.date().toString(Qt::ISODate));
    const auto inTime = option(QStringLiteral("checkin-time"), QStringLiteral("hh:mm[:ss] (default now)."),
        QStringLiteral("TIME"), now.time().toString(QStringLiteral("HH:mm:ss")));
    const auto outDate = option(QStringLiteral("checkout-date"), QStringLiteral("yyyy-MM-dd (default tomorrow)."),
        QStringLiteral("DATE"), now.date().addDays(1).toString(Qt::ISODate));
    const auto outTime = option(QStringLiteral("checkout-time"), QStringLiteral("hh:mm[:ss] (default 12:00:00)."),
        QStringLiteral("TIME"), QStringLiteral("12:00:00"));
    const auto copy = option(QStringLiteral("copy"), QStringLiteral("A further card for the stay (copy flag 1)."));
    const auto xml = option(QStringLiteral("xml"),
        QStringLiteral("Send this request text as it is (the type is "
                       "then not needed)."),
        QStringLiteral("TEXT"));
    const auto timeout = option(QStringLiteral("timeout"),
        QStringLiteral("Seconds to wait for an answer (default 30)."), QStringLiteral("SECONDS"), QStringLiteral("30"));
    const auto clients = option(QStringLiteral("clients"), QStringLiteral("Load mode: concurrent clients."),
        QStringLiteral("N"), QStringLiteral("1"));
    // Neither this nor duration has a default, so the value is read only after isSet.
    const auto count
        = option(QStringLiteral("count"), QStringLiteral("Load mode: requests in all."), QStringLiteral("N"));
    const auto duration
        = option(QStringLiteral("duration"), QStringLiteral("Load mode: seconds to run."), QStringLiteral("SECONDS"));
    // Must follow all registrations. It ends the program itself for --help, --version or an
    // unknown option, so the code below sees only arguments that parsed.
    parser.process(app);

    QTextStream err(stderr);
    // Returns the exit code too, so that a caller can report and leave in one statement.
    const auto fail = [&err](const QString& text) {
        err << "dk-pms-client: " << text << Qt::endl;
        return 2;
    };

    bool valid = false;
    // Parsed wider than a port so that the range check sees the real number; 65536 cast straight
    // to quint16 would become 0.
    const uint portNumber = parser.value(port).toUInt(&valid);
    if (!valid || portNumber == 0 || portNumber > 65535)
        return fail(QStringLiteral("--port must be 1..65535"));
    const int timeoutSeconds = parser.value(timeout).toInt(&valid);
    if (!valid || timeoutSeconds <= 0)
        return fail(QStringLiteral("--timeout must be a positive number of seconds"));

    QByteArray request;
    if (parser.isSet(xml)) {
        // Sent unescaped and unchecked; positional arguments are not looked at in this case.
        request = parser.value(xml).toUtf8();
    } else {
        const QStringList args = parser.positionalArguments();
        const QStringList types{QStringLiteral("IssueCard"), QStringLiteral("ReadCard"), QStringLiteral("EraseCard")};
        if (args.size() != 1 || !types.contains(args.front()))
            return fail(QStringLiteral("give one of IssueCard, ReadCard, EraseCard (or --xml); see --help"));
        // By position, in the member order of IssueFields.
        IssueFields f{parser.value(registerId), parser.value(building), parser.value(floor), parser.value(room),
            parser.value(guest), parser.value(inDate), parser.value(inTime), parser.value(outDate),
            parser.value(outTime), parser.isSet(copy)};
        request = RequestXml(args.front(), f);
    }
    // The NUL is built from a count and a character because a "\0" literal would be taken as an
    // empty C string. It is part of the array's size, so the socket sends it.
    const QByteArray bytes = request + QByteArray(1, '\0');
    const int timeoutMSecs = timeoutSeconds * 1000;

    // Any one of the three selects load mode, but --clients alone ends in the error below. With
    // --count alone, one client runs, from the option's default.
    if (parser.isSet(clients) || parser.isSet(count) || parser.isSet(duration)) {
        const int n = parser.value(clients).toInt(&valid);
        if (!valid || n <= 0)
            return fail(QStringLiteral("--clients must be a positive number"));
        // At most one of these two is set: --count wins when both options are given, and a total
        // left at 0 tells RunLoad to go by time.
        qint64 total = 0;
        double seconds = 0;
        if (parser.isSet(count)) {
            total = parser.value(count).toLongLong(&valid);
            if (!valid || total <= 0)
                return fail(QStringLiteral("--count must be a positive number"));
        } else if (parser.isSet(duration)) {
            seconds = parser.value(duration).toDouble(&valid);
            if (!valid || seconds <= 0)
                return fail(QStringLiteral("--duration must be a positive number of seconds"));
        } else {
            return fail(QStringLiteral("load mode needs --count or --duration"));
        }
        return RunLoad(parser.value(host), quint16(portNumber), bytes, n, total, seconds, timeoutMSecs);
    }

    const Outcome o = Exchange(parser.value(host), quint16(portNumber), bytes, timeoutMSecs);
    if (!o.connected)
        return fail(QStringLiteral("cannot connect to %1:%2").arg(parser.value(host)).arg(portNumber));
    if (!o.answered) {
        err << "dk-pms-client: no answer (the interface closed the connection)" << Qt::endl;
        return 1;
    }
    // The exit code is 0 for any answer, whatever result code its text carries.
    QTextStream(stdout) << QString::fromUtf8(o.answer) << Qt::endl;
    return 0;
}
