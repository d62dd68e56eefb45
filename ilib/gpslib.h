/* The GPS interface library's whole programming interface: the KOVA link records, the
 * library's gl calls, the gli hooks that an application supplies, the Plat calls that a
 * platform supplies, the request block and the data records. */
#ifndef ILIB_GPSLIB_H
#define ILIB_GPSLIB_H

#include "ilib/gpstypes.h"

/* ---- KOVA link: control characters and frame images (unstuffed, no padding) ---- */

#define DLE 0x10
#define ETX 0x03

typedef struct MsgHeader {
  UBYTE MsgDelim;
  UBYTE MsgID;
} MSG_HDR;

typedef struct MsgTail {
  UBYTE MsgDelim;
  UBYTE MsgEnd;
} MSG_TAIL;

/* Packet 0x8E sub-packet 0x10 as sent, and the 0x8F 0x11 read-back as stored. */
typedef struct SEEPROMSetMsg {
  MSG_HDR Header;
  UBYTE MsgSubID;
  UBYTE MSBNumBytes;
  UBYTE LSBNumBytes;
  UBYTE SEEPROMData[126];
  UBYTE MSBChksum;
  UBYTE LSBChksum;
  MSG_TAIL Tail;
} SEEPROM_SET_MSG, SEEPROM_RCV_MSG;

/* Packet 0x8E sub-packet 0x11: request for the sensor's stored image. */
typedef struct SEEPROMReadMsg {
  MSG_HDR Header;
  UBYTE MsgSubID;
  MSG_TAIL Tail;
} SEEPROM_READ_MSG;

static_assert(sizeof(MSG_HDR) == 2, "MsgHeader is two bytes");
static_assert(sizeof(MSG_TAIL) == 2, "MsgTail is two bytes");
static_assert(sizeof(SEEPROM_SET_MSG) == 135, "the set frame is 135 bytes");
static_assert(sizeof(SEEPROM_READ_MSG) == 5, "the read frame is 5 bytes");

/* ---- Data records ---- */

struct glInitData;
struct glPTime;

/* ---- Request block ---- */

typedef struct GPSReqData {
  struct GPSReqData* Next;
  INT16 NumRcvBytes;
  INT16 CallType;
  INT16 StatusCode;
  UBYTE SendPktId;
  UBYTE RespPktId;
  SEMAPHORE Pending;
  TIMEOUT Timeout;
  INT16 DataId;
  MEM_PTR DataSpecPtr;
  MEM_PTR PutDataPtr;
  void (*CallBackFuncPtr)(INT16, MEM_PTR, INT16, struct GPSReqData*);
  UBYTE UserFields[4];
} GPS_REQ_DATA, *GPS_REQ_HANDLE;

#define GL_ERR_BAD_DATA_ID (-103)
#define GL_ERR_NOT_AWAKE (-108)

/* ---- Library calls ---- */

INT16 glRecvCharFromGPS(UBYTE data);
void glLibraryInit(struct glInitData* InitDataPtr, struct glPTime* CurrUTCTimePtr);
struct glInitData* glSensorSleep(void);
void glSensorWake(struct glPTime* CurrUTCTimePtr);
UBYTE glLastGPSPktId(void);

INT16 glDataNoWait(GPS_REQ_DATA* DataBlkPtr);
INT16 glDataSet(GPS_REQ_DATA* DataBlkPtr);
INT16 glDataWait(GPS_REQ_DATA* DataBlkPtr);
INT16 glDataCallBack(GPS_REQ_DATA* DataBlkPtr, GPS_REQ_HANDLE* handlep);
INT16 glDataHook(GPS_REQ_DATA* DataBlkPtr, GPS_REQ_HANDLE* handlep);
GPS_REQ_DATA* glDeRegister(GPS_REQ_HANDLE handle);

/* ---- Hooks the application supplies ---- */

void gliParserInit(void);
void gliDBInit(void);
void gliProcessPkt(UBYTE MsgPktId, UBYTE* RcvDataPtr, INT16 RcvDataCnt);
INT16 gliProcessRequest(INT16 DataId, GPS_REQ_DATA* ReqBlkPtr);
GPS_REQ_DATA* gliRemoveRequestBlk(GPS_REQ_DATA* ReqBlkPtr);

/* The application's debug-message switch; the platform's transmit trace follows it. */
extern UBYTE debug_mode;

/* ---- Calls the platform supplies ---- */

void PlatInit(INT16 Port, UBYTE simulated);
void PlatRestore(void);
void PlatServiceGPS(void);
INT16 PlatSendBlkToGPS(const UBYTE* datap, INT16 datalen);
INT16 PlatSendCharToGPS(UBYTE data);
void PlatAssertBreak(void);
void PlatRemoveBreak(void);
void PlatPowerupGPS(void);
void PlatPowerdownGPS(void);
INT16 PlatNotConnected(void);

void PlatSetSemaphore(SEMAPHORE* PendFlag);
INT16 PlatWait(SEMAPHORE* PendFlag, TIMEOUT Timeout);
INT16 PlatReleaseWait(SEMAPHORE* PendFlag);
CFLAG PlatCriticalStart(void);
void PlatCriticalEnd(CFLAG flag);

#endif
