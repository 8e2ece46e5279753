// The component model: reference-counted objects behind abstract interfaces, factories
// registered by interface id and class id, named creators, object tables.
#pragma once

#include "component/CComponentHelper.h"
#include "component/ClassID.h"
#include "component/ClassIDList.h"
#include "component/CObjectTable.h"
#include "component/ComponentCreator.h"
#include "component/ComponentErrors.h"
#include "component/IClient.h"
#include "component/IFactoryUnknown.h"
#include "component/IUnknown.h"
#include "component/ServerInfo.h"
#include "component/TComPtr.h"
