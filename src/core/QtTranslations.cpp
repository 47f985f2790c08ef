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
namespace {

// Texts Qt shows that its Chinese translations lack (the file dialog's kinds
// of file, since Qt 6 in a context of their own).
class TMissingQtTexts final : public QTranslator {
public:
    using QTranslator::QTranslator;

    QString translate(const char* context, const char* sourceText, const char* disambiguation, int n) const override
    {
        (void)disambiguation, (void)n;
        static const struct {
            const char* Context;
            const char* Source;
            const char16_t* Chinese;
        } kTexts[] = {
            {"QAbstractFileIconProvider", "Folder", u"文件夹"},
            {"QAbstractFileIconProvider", "File Folder", u"文件夹"},
            {"QAbstractFileIconProvider", "Drive", u"驱动器"},
            {"QAbstractFileIconProvider", "File", u"文件"},
            {"QAbstractFileIconProvider", "%1 File", u"%1 文件"},
            {"QFileDialog", "Computer", u"计算机"},
        };
        for (const auto& t : kTexts)
            if (qstrcmp(context, t.Context) == 0 && qstrcmp(sourceText, t.Source) == 0)
                return QString::fromUtf16(t.Chinese);
        return {};
    }
    bool isEmpty() const override { return false; }
};

} // namespace

bool InstallQtChineseTranslations(QCoreApplication& app)
{
    InitQtTranslations();
    auto* translator = new QTranslator(&app);
    if (!translator->load(QStringLiteral(":/dk/translations/qtbase_zh_CN.qm"))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator)
        && QCoreApplication::installTranslator(new TMissingQtTexts(&app));
}

} // namespace dk
