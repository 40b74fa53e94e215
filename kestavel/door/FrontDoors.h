// The front doors: each way a PMS reaches the card operations (the XML
// listener, the FIAS link, ...) is a FrontDoor that translates its wire and
// hands its requests to the one TDoorOperations. FrontDoors opens every
// door the installation configures and closes them together; the main window
// owns it, so the doors serve exactly as long as the window is open.
#pragma once

#include "door/DoorOperations.h"
#include "shell/ServiceContext.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kestavel {

class FrontDoor {
public:
    virtual ~FrontDoor() = default;
    // Opens the door (or leaves it shut when the settings say so) and logs
    // what it does; what the window's memo says of it (UTF-8), or nothing.
    virtual std::string Open() = 0;
    // Closes it, letting the request under way be answered; false when that
    // did not end in time. `windowLine`: what the memo says (UTF-8), or nothing.
    virtual bool Close(std::string& windowLine) = 0;
    virtual bool Listening() const = 0;
    // Its words in the status bar (UTF-8), or nothing.
    virtual std::string Status() const { return {}; }
    // Why it could not open, in the window's words (UTF-8); empty when it is open or off.
    virtual std::string OpenError() const { return {}; }
    // The same as the system reported it, for the log.
    virtual std::string OpenErrorDetail() const { return {}; }
};

// How a door is made: from the process-wide objects and the door operations
// it hands its requests to.
using FrontDoorMaker = std::function<std::unique_ptr<FrontDoor>(const ServiceContext&, TDoorOperations&)>;

class FrontDoors {
public:
    // `sink` hears of every operation, whichever door asked for it.
    FrontDoors(ServiceContext context, OperationSink sink, std::vector<FrontDoorMaker> makers);
    ~FrontDoors();
    FrontDoors(const FrontDoors&) = delete;
    FrontDoors& operator=(const FrontDoors&) = delete;

    // Opens each door in turn, whether the ones before could open or not;
    // the memo's lines, in order.
    std::vector<std::string> Open();
    // Closes them, the last opened first; false when one did not close in time.
    bool Close(std::vector<std::string>& windowLines);
    // The doors' words for the status bar, joined.
    std::string Status() const;
    // The first door: the one the installation's PMS is told to use.
    const FrontDoor* First() const { return doors_.empty() ? nullptr : doors_.front().get(); }

private:
    ServiceContext context_;
    TDoorOperations operations_;
    std::vector<FrontDoorMaker> makers_;
    std::vector<std::unique_ptr<FrontDoor>> doors_;
};

} // namespace kestavel
