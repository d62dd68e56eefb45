/* The GPS interface library: the KOVA receive framer, the library's start, sleep and wake
 * calls, and the request calls that hand request blocks to the application. */
#include "ilib/gpslib.h"

#define RCV_BUF_SIZE 350

static UBYTE GPSAwake;
static UBYTE RcvDataBuf[RCV_BUF_SIZE];
static INT16 RcvBufCnt;
static UBYTE LastCharWasDLE;
static UBYTE MsgPktId;
static UBYTE LastMsgPktId;
/* The packet being received is not to be handed over at its DLE ETX: it outgrew the buffer,
 * a byte of it was lost on the line, or the application dropped it. A new packet clears it. */
static UBYTE RcvPktVoid;
/* A DLE taken before a drop may open a packet with the next byte: that packet began before
 * the drop too. */
static UBYTE RcvDleVoid;
/* Nesting guard of glRecvCharFromGPS. A plain increment of a volatile is a separate read,
 * add and write, which an interrupt could split; that is acceptable because the only caller
 * is the port service on the main line, and no interrupt routine enters the framer. */
static volatile UBYTE CharRcvInProgress;
static struct glInitData* glInitDataPtr;

/* A packet cut short to the buffer would be read as a different, shorter one. */
static void StoreRcvChar(UBYTE data) {
  if (RcvBufCnt < RCV_BUF_SIZE) {
    RcvDataBuf[RcvBufCnt] = data;
    RcvBufCnt++;
  } else {
    RcvPktVoid = 1;
  }
}

/* The nesting guard shared by every call that changes the receiver. */
static UBYTE EnterRecv(void) {
  CharRcvInProgress++;
  if (CharRcvInProgress > 1) {
    CharRcvInProgress--;
    return 0;
  }
  return 1;
}

INT16 glRecvCharFromGPS(UBYTE data) {
  if (!GPSAwake) {
    return 0;
  }
  if (!EnterRecv()) {
    return -1;
  }
  if (!LastCharWasDLE) {
    if (data == DLE) {
      LastCharWasDLE = 1;
    } else {
      StoreRcvChar(data);
    }
  } else {
    if (data == DLE) {
      StoreRcvChar(data);
      RcvDleVoid = 0;
    } else if (data == ETX) {
      RcvDleVoid = 0;
      if (!RcvPktVoid) {
        gliProcessPkt(MsgPktId, RcvDataBuf, RcvBufCnt);
        LastMsgPktId = MsgPktId;
      }
      MsgPktId = 0;
      RcvBufCnt = 0;
      RcvPktVoid = 0;
    } else {
      /* A DLE before anything but DLE or ETX opens a new packet: whatever was collected,
       * stray bytes or an unfinished packet, is dropped. */
      MsgPktId = data;
      RcvBufCnt = 0;
      RcvPktVoid = RcvDleVoid;
      RcvDleVoid = 0;
    }
    LastCharWasDLE = 0;
  }
  CharRcvInProgress--;
  return 0;
}

/* The lost byte may have been the partner of a DLE just taken, or a DLE itself: the pairing
 * is unknown, so the next DLE is taken as the start of a pair. */
INT16 glRecvCharLost(void) {
  if (!GPSAwake) {
    return 0;
  }
  if (!EnterRecv()) {
    return -1;
  }
  RcvPktVoid = 1;
  RcvDleVoid = 0;
  LastCharWasDLE = 0;
  CharRcvInProgress--;
  return 0;
}

/* The line itself is sound here, so a DLE just taken still pairs with the next byte. */
INT16 glRecvDropPkt(void) {
  if (!GPSAwake) {
    return 0;
  }
  if (!EnterRecv()) {
    return -1;
  }
  RcvPktVoid = 1;
  RcvDleVoid = LastCharWasDLE;
  CharRcvInProgress--;
  return 0;
}

void glLibraryInit(struct glInitData* InitDataPtr, struct glPTime* CurrUTCTimePtr) {
  (void)CurrUTCTimePtr;
  LastCharWasDLE = 0;
  MsgPktId = 0;
  RcvBufCnt = 0;
  RcvPktVoid = 0;
  RcvDleVoid = 0;
  CharRcvInProgress = 0;
  glInitDataPtr = InitDataPtr;
  gliParserInit();
  gliDBInit();
  GPSAwake = 1;
  PlatPowerupGPS();
  if (InitDataPtr) {
    InitDataPtr->InProcess = 0;
  }
}

struct glInitData* glSensorSleep(void) {
  if (GPSAwake) {
    GPSAwake = 0;
    PlatPowerdownGPS();
  }
  return glInitDataPtr;
}

void glSensorWake(struct glPTime* CurrUTCTimePtr) {
  if (!GPSAwake) {
    glLibraryInit(glInitDataPtr, CurrUTCTimePtr);
  }
}

UBYTE glLastGPSPktId(void) {
  return LastMsgPktId;
}

/* Each request call takes DataId once, so that the range test and the hook see the same
 * value even if the block changes under the call. */

INT16 glDataNoWait(GPS_REQ_DATA* DataBlkPtr) {
  INT16 DataId = DataBlkPtr->DataId;
  if (DataId < 1 || DataId > 5) {
    return GL_ERR_BAD_DATA_ID;
  }
  DataBlkPtr->CallType = 0;
  return gliProcessRequest(DataId, DataBlkPtr);
}

INT16 glDataSet(GPS_REQ_DATA* DataBlkPtr) {
  INT16 DataId = DataBlkPtr->DataId;
  if (DataId < 8 || DataId > 12) {
    return GL_ERR_BAD_DATA_ID;
  }
  if (DataBlkPtr->CallBackFuncPtr) {
    DataBlkPtr->CallType = 3;
  } else if (DataBlkPtr->PutDataPtr) {
    DataBlkPtr->CallType = 2;
  } else {
    DataBlkPtr->CallType = 1;
  }
  return gliProcessRequest(DataId, DataBlkPtr);
}

INT16 glDataWait(GPS_REQ_DATA* DataBlkPtr) {
  if (!GPSAwake) {
    return GL_ERR_NOT_AWAKE;
  }
  DataBlkPtr->CallBackFuncPtr = 0;
  INT16 DataId = DataBlkPtr->DataId;
  if (DataId < 15 || DataId > 18) {
    return GL_ERR_BAD_DATA_ID;
  }
  DataBlkPtr->CallType = 2;
  return gliProcessRequest(DataId, DataBlkPtr);
}

INT16 glDataCallBack(GPS_REQ_DATA* DataBlkPtr, GPS_REQ_HANDLE* handlep) {
  *handlep = 0;
  if (!GPSAwake) {
    return GL_ERR_NOT_AWAKE;
  }
  INT16 DataId = DataBlkPtr->DataId;
  if (DataId < 15 || DataId > 18) {
    return GL_ERR_BAD_DATA_ID;
  }
  DataBlkPtr->CallType = 3;
  INT16 result = gliProcessRequest(DataId, DataBlkPtr);
  if (result == 0) {
    *handlep = DataBlkPtr;
  }
  return result;
}

INT16 glDataHook(GPS_REQ_DATA* DataBlkPtr, GPS_REQ_HANDLE* handlep) {
  if (!GPSAwake) {
    return GL_ERR_NOT_AWAKE;
  }
  INT16 DataId = DataBlkPtr->DataId;
  if (DataId < 21 || DataId > 23) {
    return GL_ERR_BAD_DATA_ID;
  }
  DataBlkPtr->CallType = 4;
  INT16 result = gliProcessRequest(DataId, DataBlkPtr);
  if (result == 0) {
    *handlep = DataBlkPtr;
  }
  return result;
}

GPS_REQ_DATA* glDeRegister(GPS_REQ_HANDLE handle) {
  return gliRemoveRequestBlk(handle);
}
