#include "core/ConvertError.h"

#include "core/CodePage.h"

namespace dk {

EConvertError ConversionError(const QByteArray& ansiText, const QString& what)
{
    return EConvertError(QStringLiteral(u"“%1”不是有效的%2").arg(FromAnsi(ansiText), what).toStdString());
}

} // namespace dk
