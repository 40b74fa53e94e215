// The XML door: the TCP listener on DoorlockPortNo, each NUL-terminated
// DoorRequest read by the message handler.
#pragma once

#include "door/FrontDoors.h"

namespace kestavel {

std::unique_ptr<FrontDoor> MakeXmlDoor(const ServiceContext& context, TDoorOperations& operations);

} // namespace kestavel
