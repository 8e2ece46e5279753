#pragma once
// Stand-in page until the full page lands: keeps the selected device, follows the
// language and fills its parent when shown.
#include "CsMoveHelp.h"

#include <QLabel>
#include <mutex>
#include <QSet>
#include <QString>

class CsFileMgrPage : public CsMoveHelp {
    Q_OBJECT
public:
    explicit CsFileMgrPage(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~CsFileMgrPage() override;

    void SetSkinPath(QString strFolder);
    QString SelectedSerial() const { return m_strSerial; }
    long SelectedLoginId() const { return m_lLoginId; }
    int SelectedStatus() const { return m_nDevStatus; }
    QString SkinPath() const { return m_strSkinPath; }
    QString TitleText() const { return m_label.text(); }
    bool IsUpgrading(const QString& strSerial);

public Q_SLOTS:
    void OnSetSelectDev(QString strSerial, long lLoginId, int nDevStatus);
    void SwitchLanguage();
    void DeviceUpgradeState(QString strSerial, bool bUpgrading);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLabel m_label;
    QString m_strSerial;
    long m_lLoginId = 0;
    int m_nDevStatus = 0;
    QString m_strSkinPath;
    std::mutex m_mutex;
    QSet<QString> m_upgrading;
};
