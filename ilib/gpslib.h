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

/* ---- Data records ----
 * Initialisation data an application may hand to glLibraryInit. Fields named after
 * navigation message parameters carry them as IS-GPS-200 defines them: without suffix or
 * with _raw as broadcast, with _f as a floating-point value, with _x widened to 16 bits. */

/* Almanac of one satellite. */
struct glAlmInfo {
  UBYTE t_oa_raw;
  UBYTE SV_health;
  GPS_SINGLE e;
  GPS_SINGLE t_oa;
  GPS_SINGLE i_0;
  GPS_SINGLE OMEGADOT;
  GPS_SINGLE sqrt_A;
  GPS_SINGLE OMEGA_0;
  GPS_SINGLE omega;
  GPS_SINGLE M_0;
  GPS_SINGLE a_f0;
  GPS_SINGLE a_f1;
  GPS_SINGLE Axis;
  GPS_SINGLE n;
  GPS_SINGLE OMEGA_n;
  GPS_SINGLE ODOT_n;
  GPS_SINGLE t_zc;
  GPS_INT weeknum;
  GPS_INT wn_oa;
};

/* Almanac health of all 32 satellites. */
typedef struct glAlhParams {
  UBYTE WN_a;
  UBYTE SV_health[32];
  UBYTE T_oa;
} GL_ALH_PARAMS;

/* Ionosphere model coefficients. */
typedef struct glIonInfo {
  UBYTE alpha_0;
  UBYTE alpha_1;
  UBYTE alpha_2;
  UBYTE alpha_3;
  UBYTE beta_0;
  UBYTE beta_1;
  UBYTE beta_2;
  UBYTE beta_3;
  GPS_SINGLE alpha_0_f;
  GPS_SINGLE alpha_1_f;
  GPS_SINGLE alpha_2_f;
  GPS_SINGLE alpha_3_f;
  GPS_SINGLE beta_0_f;
  GPS_SINGLE beta_1_f;
  GPS_SINGLE beta_2_f;
  GPS_SINGLE beta_3_f;
} GL_ION_INFO;

/* GPS-to-UTC conversion parameters. */
typedef struct glUTCParams {
  GPS_LONG A_0;
  GPS_LONG A_1;
  UBYTE delta_t_LS;
  UBYTE t_ot;
  UBYTE WN_t;
  UBYTE WN_LSF;
  UBYTE DN;
  UBYTE delta_t_LSF;
  GPS_DOUBLE A_0_f;
  GPS_SINGLE A_1_f;
  GPS_INT delta_t_LS_x;
  GPS_SINGLE t_ot_f;
  GPS_INT WN_t_x;
  GPS_INT WN_LSF_x;
  GPS_INT DN_x;
  GPS_INT delta_t_LSF_x;
} GL_UTC_PARAMS;

/* Ephemeris of one satellite; Axis, n, r1me2, OMEGA_n and ODOT_n are precomputed terms of
 * the satellite position computation. */
typedef struct glEphemerisInfo {
  GPS_SINGLE t_ephem;
  GPS_INT weeknum;
  UBYTE codeL2;
  UBYTE L2Pdata;
  UBYTE SVacc_raw;
  UBYTE SV_health;
  GPS_INT IODC;
  GPS_SINGLE T_GD;
  GPS_SINGLE t_oc;
  GPS_SINGLE a_f2;
  GPS_SINGLE a_f1;
  GPS_SINGLE a_f0;
  GPS_SINGLE SVacc;
  UBYTE IODE;
  UBYTE fit_interval;
  GPS_SINGLE C_rs;
  GPS_SINGLE delta_n;
  GPS_DOUBLE M_0;
  GPS_SINGLE C_uc;
  GPS_DOUBLE e;
  GPS_SINGLE C_us;
  GPS_DOUBLE sqrt_A;
  GPS_SINGLE t_oe;
  GPS_SINGLE C_ic;
  GPS_DOUBLE OMEGA_0;
  GPS_SINGLE C_is;
  GPS_DOUBLE i_0;
  GPS_SINGLE C_rc;
  GPS_DOUBLE omega;
  GPS_SINGLE OMEGADOT;
  GPS_SINGLE IDOT;
  GPS_DOUBLE Axis;
  GPS_DOUBLE n;
  GPS_DOUBLE r1me2;
  GPS_DOUBLE OMEGA_n;
  GPS_DOUBLE ODOT_n;
} GL_EPHEMERIS_INFO;

/* The contents of one data page, whichever kind it holds. */
typedef union glAlmDataPage {
  struct glAlmInfo AlmData;
  GL_ALH_PARAMS Health;
  GL_ION_INFO Ionosphere;
  GL_UTC_PARAMS UTC;
  GL_EPHEMERIS_INFO Ephemeris;
} ALM_DATA_PAGE;

/* One data page with what it holds and for which satellite. */
typedef struct glAlm {
  UBYTE OpCode;
  UBYTE DataType;
  UBYTE SVNum;
  UBYTE NumBytes;
  ALM_DATA_PAGE AlmPage;
} GL_ALM_RESTORE_DATA;

typedef struct glInitPosLLA {
  GPS_SINGLE Latitude;
  GPS_SINGLE Longitude;
  GPS_SINGLE Altitude;
} GL_INITPOSLLA;

struct glTime {
  GPS_SINGLE Seconds;
  GPS_INT Weeks;
};

/* The initialisation data block. The library keeps only its address and clears InProcess. */
struct glInitData {
  GL_ALM_RESTORE_DATA AlmDataPage[32];
  GL_ALM_RESTORE_DATA HealthPage;
  GL_ALM_RESTORE_DATA IonospherePage;
  GL_ALM_RESTORE_DATA UTCPage;
  GL_INITPOSLLA InitPos;
  struct glTime LastTime;
  UBYTE AlmValid;
  UBYTE PosValid;
  UBYTE TimeValid;
  UBYTE InProcess;
};

/* A calendar time, passed as the current UTC time to glLibraryInit and glSensorWake. */
typedef struct glPTime {
  GPS_INT Year;
  GPS_INT Month;
  GPS_INT Day;
  GPS_INT Hour;
  GPS_INT Minute;
  GPS_INT Second;
} GL_PTIME;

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
/* A received byte was lost or garbled on the line (parity, framing, overrun): the packet in
 * progress is not handed over, and the framer starts over at the next DLE. 0 when done, -1
 * when the receiver is busy and the call must be made again, before the next byte. */
INT16 glRecvCharLost(void);
/* The packet in progress, if any, is not handed over, nor one that a DLE already taken opens
 * with the next byte; the packet after is. Results as for glRecvCharLost. */
INT16 glRecvDropPkt(void);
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
