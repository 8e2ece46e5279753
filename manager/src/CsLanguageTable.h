#pragma once
// The texts of the language file: a root element "Language" holding one element per
// language ("Chinese", "English"), each holding one empty element per text id whose
// attribute "value" is the text.
#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVector>

class CsLanguageTable {
public:
    // Parses the whole file; false (and an empty table) when it is not well-formed XML.
    bool Load(const QByteArray& content);
    void Clear();
    bool IsEmpty() const { return m_languages.isEmpty(); }

    // Index 0 "Chinese", 1 "English"; any other index takes the first language element,
    // whatever its name. Empty when the language or the id is missing.
    QString Text(int nLanguage, const QString& strTextId) const;

private:
    struct Language {
        QString strName;
        QHash<QString, QString> texts;  // first element of each id wins
    };
    QVector<Language> m_languages;  // in file order, first element of each name only
};
