#include "SnapshotNames.h"

#include "CsSessionMgr.h"

namespace SnapshotNames {

QString SnapshotFolder()
{
    return CsSessionMgr::DataFolder() + QStringLiteral("/Snapshot/");
}

QString SafeName(const QString& strName)
{
    QString out;
    for (QChar c : strName) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7F) continue;
        out.append(c);
    }
    // No name may climb: "..", and leading dots that would hide or climb.
    out.replace(QStringLiteral(".."), QString());
    while (out.startsWith(QLatin1Char('.'))) out.remove(0, 1);
    out = out.trimmed();
    return out.isEmpty() ? QStringLiteral("unknown") : out;
}

}  // namespace SnapshotNames
