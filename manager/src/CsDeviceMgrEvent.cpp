/*
 * Defines the event's defaulted destructor out of line, in one place.
 */
#include "CsDeviceMgrEvent.h"

CsDeviceMgrEvent::~CsDeviceMgrEvent() = default;
