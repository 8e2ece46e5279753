// Feeds arbitrary bytes to the rules that read adb's and the recorders' replies: progress
// marks, "du -k" replies, install output, package file names and recorder serials.
#include "CsPageCommon.h"

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    bool mark = false;
    int pos = 0;
    if (ParseProgressChunk(bytes, &mark, &pos) && !mark) std::abort();
    const QString text = QString::fromUtf8(bytes);
    qint64 sizeKB = 0;
    for (const char* root : {"/data/revotrace", "/data/tarvo", ""})
        if (ParseDuReply(text, QString::fromLatin1(root), &sizeKB) == DuReplyResult::Size && sizeKB <= 0) std::abort();
    (void)InstallSucceeded(bytes, 0);
    const QString version = ExtractPackageVersion(text);
    if (!text.isEmpty() && version.isEmpty() && !text.endsWith(QLatin1Char('/'))) {
        // A name always yields some version text (at worst the name itself).
        const QString name = text.mid(text.lastIndexOf(QLatin1Char('/')) + 1);
        if (!name.isEmpty()) std::abort();
    }
    if (IsValidSerial(text) && (text.size() > 64 || text.contains(QLatin1Char('/')))) std::abort();
    (void)PathToolTip(text);
    return 0;
}
