// The terminal the administration commands talk to, the platform seam.
#pragma once

namespace kestavel {

// A windowed Windows program has no console of its own: started from a
// command prompt, it writes to and reads from the prompt's console, unless
// its standard handles were redirected. Nothing to do elsewhere.
void UseParentConsole();

// Whether standard input is a terminal (a person typing) rather than a pipe or file.
bool StandardInputIsTerminal();

// Keeps the echo of what is typed off for as long as it lives.
class NoEcho {
public:
    NoEcho();
    ~NoEcho();
    NoEcho(const NoEcho&) = delete;
    NoEcho& operator=(const NoEcho&) = delete;

private:
    unsigned long saved_ = 0;
    bool active_ = false;
};

} // namespace kestavel
