// Feeds arbitrary bytes to the language file reader and looks texts up in every language.
#include "CsLanguageTable.h"

#include <QString>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CsLanguageTable table;
    table.Load(QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size)));
    static const QString ids[] = {QStringLiteral("T_notice"), QStringLiteral("Btn_ok"), QString(),
                                  QStringLiteral("Msg_outMaxPath")};
    for (int language : {0, 1, 2, -1})
        for (const QString& id : ids) (void)table.Text(language, id);
    return 0;
}
