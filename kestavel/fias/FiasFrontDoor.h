// The FIAS door: the link Option.ini's [Fias] asks for (server or client),
// its key records carried out by the key desk.
#pragma once

#include "door/FrontDoors.h"

namespace kestavel::fias {

std::unique_ptr<FrontDoor> MakeFiasDoor(const ServiceContext& context, TDoorOperations& operations);

} // namespace kestavel::fias
