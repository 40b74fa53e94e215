// The card encoder driver's functions, found by name when Wardlen loads the driver.
// Every function returns 0 when done; any other value is the driver's error.
#pragma once

#include <stdint.h>

#if defined(_WIN32)
#  define READER_CALL __stdcall
#else
#  define READER_CALL
#endif
#if !defined(READER_BUILD)
/* Wardlen loads the driver from its own folder when a session starts and
   calls it through functions of these names (ReaderLoader.cpp). */
#  define READER_API
#elif defined(_WIN32)
#  define READER_API __declspec(dllexport)
#else
#  define READER_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define READER_CARD_DATA_SIZE 128

READER_API int32_t READER_CALL SetHotelId(int32_t HotelId, int32_t GroupId);
READER_API int32_t READER_CALL SetMode(int32_t Mode);
READER_API int32_t READER_CALL SetLockVersion(uint16_t LockVersion);
READER_API int32_t READER_CALL SetKeySection(int32_t KeySection);
READER_API int32_t READER_CALL SetInitKey(int32_t InitKeyMode, int32_t KeyFlag, const unsigned char* SystemKey);
READER_API int32_t READER_CALL SetSwitchInitKey(int32_t SwitchKeyMode, int32_t KeyFlag, const unsigned char* SystemKey);

READER_API int32_t READER_CALL ReadKey(int32_t Port, char* CardData, int32_t* CardId, int32_t Model);
READER_API int32_t READER_CALL IssueKey(int32_t Port, const char* CardNo, const char* Text0000, const char* Bed,
                                        const char* Time, uint16_t DoorBits, const char* LockText, uint16_t LiftBits,
                                        int32_t TimeMode, uint16_t UnlockFlag, uint16_t NoFlag, int32_t* CardId,
                                        int32_t Model);
READER_API int32_t READER_CALL EraseKey(int32_t Port, const char* CardNo, int32_t CardId, int32_t Model);
READER_API int32_t READER_CALL EraseKeyNotInit(int32_t Port, const char* CardData, int32_t CardId, int32_t Model);

#ifdef __cplusplus
}
#endif
