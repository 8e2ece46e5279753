#pragma once
// A slider that jumps to the clicked position and knows whether the button is held.
#include <QSlider>

class CsSlider : public QSlider {
    Q_OBJECT
public:
    explicit CsSlider(QWidget* parent = nullptr);
    bool IsPressed() const { return m_bPressed; }

Q_SIGNALS:
    void SigValueChanged(int nValue);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool m_bPressed = false;
};
