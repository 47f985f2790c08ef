#include "core/QtTranslations.h"

#include <QCoreApplication>
#include <QTranslator>

static void InitQtTranslations()
{
    // The resources live in a static library: register them once.
    static const bool done = [] {
        Q_INIT_RESOURCE(QtTranslations);
        return true;
    }();
    (void)done;
}

namespace dk {

bool InstallQtChineseTranslations(QCoreApplication& app)
{
    InitQtTranslations();
    auto* translator = new QTranslator(&app);
    if (!translator->load(QStringLiteral(":/dk/translations/qtbase_zh_CN.qm"))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

} // namespace dk
