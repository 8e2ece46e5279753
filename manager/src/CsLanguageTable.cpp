/*
 * Turns the language XML into a list of languages, each with a hash from text id to text, and
 * answers lookups from it. Loading empties the table before parsing, so after a failed parse
 * nothing of the previous file remains and lookups return empty strings.
 */
#include "CsLanguageTable.h"

#include <QDomDocument>
#include <QDomElement>

bool CsLanguageTable::Load(const QByteArray& content)
{
    Clear();
    QDomDocument doc;
    if (!doc.setContent(content)) return false;
    const QDomElement root = doc.firstChildElement(QStringLiteral("Language"));
    for (QDomElement lang = root.firstChildElement(); !lang.isNull(); lang = lang.nextSiblingElement()) {
        const QString name = lang.tagName();
        bool known = false;
        for (const Language& l : m_languages) known = known || l.strName == name;
        if (known) continue;
        Language entry;
        entry.strName = name;
        for (QDomElement text = lang.firstChildElement(); !text.isNull(); text = text.nextSiblingElement()) {
            const QString id = text.tagName();
            // QHash::insert replaces an existing value, so this check is what lets the first of
            // two equal ids win.
            if (!entry.texts.contains(id)) entry.texts.insert(id, text.attribute(QStringLiteral("value")));
        }
        m_languages.append(std::move(entry));
    }
    return true;
}

void CsLanguageTable::Clear()
{
    m_languages.clear();
}

QString CsLanguageTable::Text(int nLanguage, const QString& strTextId) const
{
    if (m_languages.isEmpty()) return {};
    const Language* lang = nullptr;
    if (nLanguage == 0 || nLanguage == 1) {
        const QString wanted = nLanguage == 0 ? QStringLiteral("Chinese") : QStringLiteral("English");
        for (const Language& l : m_languages)
            if (l.strName == wanted) { lang = &l; break; }
    } else {
        // The empty-table return above makes front() valid here.
        lang = &m_languages.front();
    }
    if (!lang) return {};
    return lang->texts.value(strTextId);
}
