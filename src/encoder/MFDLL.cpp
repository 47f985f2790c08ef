/*
 * Loads the vendor library once, at construction, and forwards calls to it through the function
 * table m_fn. The constructor loads, then binds, and m_loaded becomes true only if neither step
 * put a text into m_error. The calls that go to the library test m_loaded first, so an unbound
 * table entry is not used.
 */
#include "encoder/MFDLL.h"

#include "core/CodePage.h"
#include "platform/Platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace dk {

QString TMFDLL::DefaultFileName()
{
    const QString name = QString::fromStdString(platform::DefaultVendorLibraryFileName());
    const QDir dir(QCoreApplication::applicationDirPath());
    const QString beside = dir.filePath(name);
    const QString packaged = QDir::cleanPath(dir.filePath(QStringLiteral("../libexec/" DK_PACKAGE_NAME "/") + name));
    // With neither file present the path beside the executable is returned, and the load error
    // then names that place.
    return !QFileInfo::exists(beside) && QFileInfo::exists(packaged) ? packaged : beside;
}

TMFDLL::TMFDLL(const QString& fileName)
    : m_fileName(fileName)
{
    const QByteArray shownName = ToAnsi(QDir::toNativeSeparators(fileName));
    if (!m_library.Load(QDir::toNativeSeparators(fileName).toStdString())) {
        m_error = Ansi(u"发卡器动态库无法加载: ") + shownName + " (" + ToAnsi(QString::fromStdString(m_library.Error()))
            + ")";
        return;
    }
    // Bind returns the name of a missing function, or null when it found them.
    if (const char* missing = m_fn.Bind(m_library))
        m_error = Ansi(u"发卡器动态库缺少函数 ") + missing + ": " + shownName;
    m_loaded = m_error.isEmpty();
}

bool TMFDLL::InitSoft(const QByteArray& softPath)
{
    if (!m_loaded)
        return false;
    // Kept alive with the binding: the library may hold on to the path. Never a
    // null pointer: an empty setting is an empty text.
    m_softPath = softPath;
    m_softPath.append('\0');
    return m_fn.InitSoft(m_softPath.data()) != 0;
}

std::int16_t TMFDLL::MakeCardOpenPort(std::int32_t port)
{
    return m_loaded ? m_fn.MakeCardOpenPort(port) : 0;
}

std::int16_t TMFDLL::makecard(std::int32_t flag, const QByteArray& cardData)
{
    if (!m_loaded)
        return 0;
    // The library takes a writable char*; append detaches this copy from cardData's shared
    // storage, so the caller's bytes stay unchanged.
    QByteArray text = cardData; // a private NUL-terminated copy
    text.append('\0');
    return m_fn.makecard(flag, text.data());
}

std::int16_t TMFDLL::GetCardNo(char* cardNo)
{
    return m_loaded ? m_fn.GetCardNo(cardNo) : 0;
}

std::int16_t TMFDLL::decodedata(char* cardData)
{
    return m_loaded ? m_fn.decodedata(cardData) : 0;
}

std::int16_t TMFDLL::CancleCard(char* cardNo)
{
    return m_loaded ? m_fn.CancleCard(cardNo) : 0;
}

} // namespace dk
