#pragma once
/* The IMS client interface: numbered remote calls to the IMS daemon. Each
 * request's arguments become data vectors (structures with pointers are
 * split by the relocator), the service requestor carries them, and the
 * daemon answers with a result word and the outputs. Events of the daemon
 * reach the application's callback. */
#include <stdint.h>

#include "device/imsagent/relocator.h"
#include "device/imsagent/sysservice.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    IMS_MSG_CALL_SS_NOTIFY = -76274,
    IMS_MSG_CALL_REQUEST_COMPLETE = -76269,
    IMS_MSG_REQUEST_COMPLETE = -76263,
    IMS_MSG_REQUEST_COMPLETE_2 = -76262,
    IMS_MSG_REQUEST_COMPLETE_3 = -76261,
    IMS_MSG_CONNECTION_STATE = -1,
};

#define IMS_MAX_SIM 1

typedef struct IMSAppConn IMSAppConn;
typedef int (*IMS_EventCb)(IMSAppConn *app, void *userData, int32_t event, void *data, uint32_t length);

/* Owned by the caller; the interface fills pConn at registration. */
typedef struct IMSApp_t {
    void *pReserved;
    IMSAppConn *pConn;
} IMSApp_t;

struct IMSAppConn {
    SysServiceApp App; /* first: the requestor's notify finds the user data here */
    SysServiceHandle Handle;
    IMS_EventCb Callback;
};

/* A supplementary-service configuration entry. */
typedef struct IMS_SSConfig_t {
    int32_t Action;
    int32_t Reserved;
    void *pData;
    uint16_t Length;
    uint8_t Reserved2[6];
} IMS_SSConfig_t;

#define IMS_RECORD_812 812
#define IMS_SERVICE_STATUS_SIZE 24
#define IMS_NETWORK_NAME_SIZE 33
#define IMS_SMS_REPORT_SIZE 268
#define IMS_CALL_ID_SIZE 8

int IMS_Initialize(int sim);
int IMS_Shutdown(int sim);
int IMS_RegisterApp(int sim, IMSApp_t *app, IMS_EventCb callback, void *userData);
int IMS_UnregisterApp(IMSApp_t *app);
int IMS_FreeCallInfo(IMSApp_t *app, void *callInfo);
int isPipeMode(void);

/* The requestor of a SIM, for tests and the agent's own checks (null when
 * not initialised). */
SysDefaultRequestor *IMS_GetRequestor(int sim);

int IMS_GetVersion(IMSApp_t *app, char *buffer, uint32_t size);
int IMS_ReloadConfig(IMSApp_t *app);
int IMS_SetConfig(IMSApp_t *app, const char *key, const char *value, int32_t flag);
int IMS_GetConfig(IMSApp_t *app, const char *key, char *buffer, uint32_t size);
int IMS_Reset(IMSApp_t *app);
int IMS_SelectNetwork(IMSApp_t *app, int32_t mode);
int IMS_QueryNetwork(IMSApp_t *app, int32_t *mode, char *name);
int IMS_QueryFirstAvailableNetwork(IMSApp_t *app, char *name, int32_t *value);
int IMS_QueryNextAvailableNetwork(IMSApp_t *app, char *name, int32_t *value);
int IMS_QueryServiceStatus(IMSApp_t *app, void *status);
int IMS_SetCFUNState(IMSApp_t *app, const void *state);
int IMS_Dial(IMSApp_t *app, const void *dial, void *mediaList, uint32_t mediaCount, void *callConfig,
             uint32_t configCount, void *callId);
int IMS_Modify(IMSApp_t *app, int32_t value, const void *callId, void *mediaList, uint32_t mediaCount,
               void *callConfig, uint32_t configCount);
int IMS_Hangup(IMSApp_t *app, const void *callId);
int IMS_Accept(IMSApp_t *app, const void *callId);
int IMS_Reject(IMSApp_t *app, const void *callId, int32_t reason);
int IMS_QueryCallCaps(IMSApp_t *app, const void *callId, int32_t *caps);
int IMS_QueryFirstCall(IMSApp_t *app, void *callInfo);
int IMS_QueryNextCall(IMSApp_t *app, void *callInfo);
int IMS_QueryCallStatus(IMSApp_t *app, const void *callId, void *callInfo);
int IMS_SendDtmf(IMSApp_t *app, const void *callId, int32_t first, char tone, int32_t second);
int IMS_CallControl(IMSApp_t *app, int32_t value, const void *callId);
int IMS_CallDivert(IMSApp_t *app, const void *callId, const void *target);
int IMS_CallTransfer(IMSApp_t *app, const void *callId, const void *target);
int IMS_SetSSConfig(IMSApp_t *app, IMS_SSConfig_t *list, uint32_t count);
int IMS_GetSSConfig(IMSApp_t *app, IMS_SSConfig_t *list, uint32_t count);
int IMS_SMS_SendData(IMSApp_t *app, int32_t value, const void *data, uint32_t length, const void *address,
                     const void *data2, uint32_t length2, uint8_t *byteOut, void *report);
int IMS_SMS_SendStoredData(IMSApp_t *app, int32_t value, const void *address1, const void *address2,
                           uint8_t *byteOut, void *report);
int IMS_SMS_SendAck(IMSApp_t *app, const void *buffer, uint32_t length);
int IMS_SMS_SendError(IMSApp_t *app, const void *buffer, uint32_t length, const void *buffer2, uint32_t value);
int IMS_SMS_SendSMMA(IMSApp_t *app, void *report);
int IMS_SMS_CancelOperation(IMSApp_t *app);
int IMS_SendUSSD(IMSApp_t *app, const void *data, uint32_t length, const char *text, void *options);
int IMS_CancelUSSD(IMSApp_t *app);

#ifdef __cplusplus
}
#endif
