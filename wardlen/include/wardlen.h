/*
 * Wardlen: guest key cards for a hotel door-lock installation.
 *
 * One session per process: start it, make any number of card operations,
 * end it. Every function returns a 32-bit result code, 0 for success.
 * Texts are NUL-terminated 8-bit strings in the system code page, owned by
 * the caller for the length of the call. Output texts go into buffers of
 * WARDLEN_TEXT_BUFFER_SIZE bytes provided by the caller. Nothing is allocated
 * on one side and freed on the other. Calls must not overlap.
 */
#ifndef WARDLEN_H
#define WARDLEN_H

#include <stdint.h>

#if defined(_WIN32)
#  define WARDLEN_CALL __stdcall
#  if defined(WARDLEN_BUILD)
/* Exported by their plain names through the module-definition file. */
#    define WARDLEN_API
#  else
#    define WARDLEN_API __declspec(dllimport)
#  endif
#else
#  define WARDLEN_CALL
#  define WARDLEN_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes */
#define WARDLEN_OK                      0
#define WARDLEN_INVALID_ARGUMENT        87
#define WARDLEN_NO_SESSION              (-61439) /* 0xFFFF1001 */
#define WARDLEN_NO_VALID_CARD_FOR_LOCK  (-61438) /* 0xFFFF1002 */
#define WARDLEN_CARD_UNKNOWN            (-61437) /* 0xFFFF1003 card not recorded, or its identifier differs */
#define WARDLEN_NOT_GUEST_CARD          (-61436) /* 0xFFFF1004 */
#define WARDLEN_UNKNOWN_LOCK            (-61435) /* 0xFFFF1005 */
#define WARDLEN_UNKNOWN_DOOR_CODE       (-61434) /* 0xFFFF1006 */
#define WARDLEN_STAY_SUPERSEDED         (-61433) /* 0xFFFF1007 a copy (DupKey) for a stay that has ended in
                                                    the room (its guest's cards there were retired by a newer
                                                    stay or a check-out; another guest's stay is current): no
                                                    card is left valid */
#define WARDLEN_BLANK_CARD              (-65533) /* 0xFFFF0003 */
#define WARDLEN_CARD_STILL_VALID        (-65529) /* 0xFFFF0007 overwriting not allowed */
#define WARDLEN_DATABASE_FAILED         (-53248) /* 0xFFFF3000 */
#define WARDLEN_CONNECTION_FAILED       (-53247) /* 0xFFFF3001 */
#define WARDLEN_NO_SYSTEM_PARAMETERS    (-53246) /* 0xFFFF3002 */
#define WARDLEN_NO_FREE_CARD_NUMBER     (-53244) /* 0xFFFF3004 the lock database's GetCardNo has no free
                                                    number left (every one up to @MaxNo is taken): the lock
                                                    software must purge or check out old cards */
#define WARDLEN_JOURNAL_FAILED          (-53245) /* 0xFFFF3003 the journal beside Wardlen.ini cannot be written:
                                                    nothing was changed, the encoder was not touched */
/* Any other code is the card encoder driver's own, passed on unchanged. */

#define WARDLEN_TEXT_BUFFER_SIZE 128

/* Session. Server null: "(local)"; Operator null: "Interface". */
WARDLEN_API int32_t WARDLEN_CALL StartSession_v2(int32_t SoftwareType, int32_t Version, const char* Server,
                                                 const char* Operator);
WARDLEN_API int32_t WARDLEN_CALL StartSession(int32_t SoftwareType, const char* Server, const char* Operator);
WARDLEN_API int32_t WARDLEN_CALL EndSession(void);
WARDLEN_API int32_t WARDLEN_CALL ChangeLogUser(const char* Operator);

/* Key issue: a new stay, a further card for a stay, an additional card.
 * Period: start and end as "yyyymmddhhnn" each, 24 characters.
 * CardNo (may be null) receives the new card number on success only. */
WARDLEN_API int32_t WARDLEN_CALL NewKey(int32_t Port, const char* LockNo, const char* DoorCodes, const char* Period,
                                        const char* Holder, const char* IdNo, int32_t Breakfast, int32_t Overwrite,
                                        int32_t* CardNo);
WARDLEN_API int32_t WARDLEN_CALL DupKey(int32_t Port, const char* LockNo, const char* DoorCodes, const char* Period,
                                        const char* Holder, const char* IdNo, int32_t Breakfast, int32_t Overwrite,
                                        int32_t* CardNo);
WARDLEN_API int32_t WARDLEN_CALL AddKey(int32_t Port, const char* LockNo, const char* DoorCodes, const char* Period,
                                        const char* Holder, const char* IdNo, int32_t Breakfast, int32_t Overwrite,
                                        int32_t* CardNo);

/* Card on the encoder. Every output may be null. */
WARDLEN_API int32_t WARDLEN_CALL ReadKeyCard(int32_t Port, char* LockNos, char* DoorCodes, char* Period, char* Holder,
                                             char* IdNo, int32_t* CardNo, int32_t* Status, int32_t* Breakfast);
/* CardNo 0: the card lying on the encoder. */
WARDLEN_API int32_t WARDLEN_CALL EraseKeyCard(int32_t Port, int32_t CardNo);
/* CardNo 0: every valid guest card of the lock. */
WARDLEN_API int32_t WARDLEN_CALL CheckOut(const char* LockNo, int32_t CardNo);

#ifdef __cplusplus
}
#endif

#endif /* WARDLEN_H */
