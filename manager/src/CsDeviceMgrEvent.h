#pragma once
// A device report carried from the link library's detection thread to the main window.
#include <QEvent>
#include <QString>
#include <cstdint>

class CsDeviceMgrEvent : public QEvent {
public:
    static constexpr QEvent::Type kType = static_cast<QEvent::Type>(1001);
    CsDeviceMgrEvent() : QEvent(kType) {}
    ~CsDeviceMgrEvent() override;

    int32_t action = 0;  // 0 add, 1 remove
    int32_t deviceId = 0;
    int32_t reserved = 0;
    uint16_t port = 0;
    QString text;
    QString serial;
};
