/* A PMS program built only from what the Windows installer ships (sdk\):
 * linked against the import library, not loaded by name. It needs no C
 * runtime, so Microsoft's linker can link it without Visual Studio's libraries.
 * Prints one line per call: "name -> result". */
#include "wardlen.h"

/* The three system functions it uses, declared here: no SDK's windows.h needed. */
__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long handle);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* data, unsigned long size, unsigned long* written,
                                              void* overlapped);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);
#define STD_OUTPUT_HANDLE ((unsigned long)-11)

static void Say(const char* name, int32_t value) {
    char line[64];
    int n = 0;
    while (name[n] && n < 32) { line[n] = name[n]; ++n; }
    line[n++] = ' '; line[n++] = '-'; line[n++] = '>'; line[n++] = ' ';
    unsigned magnitude = value < 0 ? 0u - (unsigned)value : (unsigned)value;
    char digits[12];
    int d = 0;
    do { digits[d++] = (char)('0' + magnitude % 10); magnitude /= 10; } while (magnitude);
    if (value < 0) line[n++] = '-';
    while (d) line[n++] = digits[--d];
    line[n++] = '\n';
    unsigned long written;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, (unsigned long)n, &written, 0);
}

int main(void) {
    int32_t card = 0;
    Say("start", StartSession_v2(1, 8, "", "PMS"));
    Say("new", NewKey(1, "0101", "0000", "202612141400204012161200", "Guest", "ID-1", 2, 1, &card));
    Say("card", card);
    Say("end", EndSession());
    ExitProcess(0);
    return 0;
}
