#pragma once
// Stand-in page until the full page lands: keeps the selected device, follows the
// language and fills its parent when shown.
#include <QWidget>

#include <QLabel>
#include <QMutex>
#include <QSet>
#include <QString>

class CsUpgrade : public QWidget {
    Q_OBJECT
public:
    explicit CsUpgrade(QWidget* parent = nullptr);
    ~CsUpgrade() override;

    void SetSkinPath(QString strFolder);
    QString SelectedSerial() const { return m_strSerial; }
    long SelectedLoginId() const { return m_lLoginId; }
    int SelectedStatus() const { return m_nDevStatus; }
    QString SkinPath() const { return m_strSkinPath; }
    QString TitleText() const { return m_label.text(); }


Q_SIGNALS:
    void SigDeviceUpgradeState(QString strSerial, bool bUpgradeing);

public Q_SLOTS:
    void OnSetSelectDev(QString strSerial, long lLoginId, int nDevStatus);
    void SwitchLanguage();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLabel m_label;
    QString m_strSerial;
    long m_lLoginId = 0;
    int m_nDevStatus = 0;
    QString m_strSkinPath;
};
