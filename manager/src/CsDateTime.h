#pragma once
// The date-time picker: a button showing the chosen date and time that opens its panel.
#include "CsDateTimePanel.h"

#include <QPixmap>
#include <QPointer>
#include <QPushButton>

class CsDateTime : public QPushButton {
    Q_OBJECT
public:
    explicit CsDateTime(QWidget* parent);
    ~CsDateTime() override;

    void SetSkinPath(const QString& strPath);
    QDateTime dateTime() const;
    void setDateTime(const QDateTime& t);
    void ShowPanel(bool bShow);
    CsDateTimePanel* panel() { return m_panel; }
    QString DisplayText() const;

Q_SIGNALS:
    void dateTimeChanged(const QDateTime& t);

private Q_SLOTS:
    void OnButtonClicked(bool bClicked);
    void HideDateTimePanel();
    void OnDateTimeChanged(const QDateTime& t);

protected:
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    // Held by pointer: while open the panel is a child of the top-level window, which may
    // be destroyed first.
    QPointer<CsDateTimePanel> m_panel;
    QPixmap m_normalPicture;
    QPixmap m_downPicture;
};
